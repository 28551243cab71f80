import { DisconnectReason } from '@livekit/protocol';

// The names the camera core logs, in the order of the codes 0..16.
export const REASON_NAMES = [
  'UnknownReason', 'ClientInitiated', 'DuplicateIdentity', 'ServerShutdown', 'ParticipantRemoved',
  'RoomDeleted', 'StateMismatch', 'JoinFailure', 'Migration', 'SignalClose', 'RoomClosed',
  'UserUnavailable', 'UserRejected', 'SipTrunkFailure', 'ConnectionTimeout', 'MediaFailure', 'AgentError',
];

export function reasonName(code) {
  return REASON_NAMES[code] ?? `Reason${code}`;
}

// Accepts a code (number or decimal text), one of the names above, or the wire enum's
// own name ("ROOM_DELETED"). Returns undefined for anything else.
export function parseReason(value) {
  if (typeof value === 'number') {
    return Number.isInteger(value) && value >= 0 && value < REASON_NAMES.length ? value : undefined;
  }
  if (typeof value !== 'string') return undefined;
  if (/^\d+$/.test(value)) return parseReason(Number(value));
  const byName = REASON_NAMES.indexOf(value);
  if (byName >= 0) return byName;
  const wire = DisconnectReason[value];
  return typeof wire === 'number' ? wire : undefined;
}
