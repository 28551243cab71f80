import { randomBytes } from 'node:crypto';

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

// Sids carry the prefixes the SDKs insist on ("PA_", "TR_", "RM_"): rtc-node aborts on others.
export function newSid(prefix) {
  let sid = prefix;
  for (const byte of randomBytes(12)) sid += ALPHABET[byte % ALPHABET.length];
  return sid;
}

export function newSecret() {
  return randomBytes(32).toString('base64url');
}
