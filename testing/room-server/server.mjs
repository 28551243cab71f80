#!/usr/bin/env node
// LiveKit-protocol test room server. Prints one JSON line with its addresses and keys on stdout,
// then logs to stderr only, and exits when its stdin closes or on SIGTERM.
import { parseArgs } from 'node:util';
import { DisconnectReason } from '@livekit/protocol';
import { startControlServer } from './lib/control-server.mjs';
import { newSecret, newSid } from './lib/ids.mjs';
import { log } from './lib/log.mjs';
import { Rooms } from './lib/room.mjs';
import { startSignallingServer } from './lib/signalling-server.mjs';

const { values } = parseArgs({ options: { port: { type: 'string', default: '0' } } });
const port = Number.parseInt(values.port, 10);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  process.stderr.write(`room-server: bad --port ${values.port}\n`);
  process.exit(2);
}

// A fresh key pair each run: nothing to configure, and no secret outlives the process.
const keys = { apiKey: newSid('API'), apiSecret: newSecret() };
const rooms = new Rooms();
const signalling = await startSignallingServer({ port, keys, rooms });
const control = await startControlServer({ keys, rooms });

let stopping = false;
async function stop(why) {
  if (stopping) return;
  stopping = true;
  log.info(`stopping: ${why}`);
  const deadline = setTimeout(() => process.exit(0), 3000);
  await rooms.endAll(DisconnectReason.SERVER_SHUTDOWN).catch(() => {});
  clearTimeout(deadline);
  process.exit(0);
}

process.on('SIGTERM', () => stop('SIGTERM'));
process.on('SIGINT', () => stop('SIGINT'));
process.stdin.on('end', () => stop('stdin closed'));
process.stdin.on('error', () => stop('stdin closed'));
process.stdin.resume();

process.stdout.write(`${JSON.stringify({
  url: `ws://127.0.0.1:${signalling.address().port}`,
  control: `http://127.0.0.1:${control.address().port}`,
  apiKey: keys.apiKey,
  apiSecret: keys.apiSecret,
})}\n`);
log.info('ready');
