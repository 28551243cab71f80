#!/usr/bin/env node
// Time from the start of connect to the first decoded persona frame, with the official Node SDK,
// against a running room server. Prints one JSON line with the figures in milliseconds.
//
//   node bench/sdk-first-frame.mjs --url ws://127.0.0.1:P --control http://127.0.0.1:Q [--runs 10]
//        [--width 640 --height 480 --fps 30] [--on-request]
// With --on-request it makes one run for every line read on stdin and prints that run's figures
// as one JSON line, so that a caller can alternate its own runs with these on a machine whose
// load drifts; it ends when stdin closes. A line "stream ROOM SECONDS" asks instead for the
// process's CPU while it receives the video of ROOM's persona for SECONDS after its first frame:
// {"stream": {"frames": N, "seconds": S, "cpuSeconds": C}}.
// The url and control address may also come from ROOM_SERVER_URL and ROOM_SERVER_CONTROL, the
// number of runs from BENCH_RUNS.
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';
import { performance } from 'node:perf_hooks';
import { randomBytes } from 'node:crypto';
import { Room, RoomEvent, TrackKind, VideoStream, dispose } from '@livekit/rtc-node';
import { controlClient } from '../lib/control-client.mjs';

const RUN_DEADLINE_MS = 30000;

const { values } = parseArgs({
  options: {
    url: { type: 'string', default: process.env.ROOM_SERVER_URL },
    control: { type: 'string', default: process.env.ROOM_SERVER_CONTROL },
    runs: { type: 'string', default: process.env.BENCH_RUNS ?? '10' },
    width: { type: 'string', default: '640' },
    height: { type: 'string', default: '480' },
    fps: { type: 'string', default: '30' },
    'on-request': { type: 'boolean', default: false },
  },
});
const runs = Number.parseInt(values.runs, 10);
const video = { width: Number.parseInt(values.width, 10), height: Number.parseInt(values.height, 10), fps: Number.parseInt(values.fps, 10) };
if (!values.url || !values.control || !(runs > 0) || !(video.width > 0) || !(video.height > 0) || !(video.fps > 0)) {
  process.stderr.write('usage: sdk-first-frame.mjs --url WS_URL --control HTTP_URL [--runs N] [--width W --height H --fps F]\n');
  process.exit(2);
}

const control = controlClient(values.control);
const roomName = `sdk-first-frame-${randomBytes(4).toString('hex')}`;

function deadline(ms, what) {
  let timer;
  const promise = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  return { promise, cancel: () => clearTimeout(timer) };
}

// One run: connect, wait for the persona's video, read its first decoded frame.
async function firstFrameMs(run) {
  const { token } = await control.post('/token', { room: roomName, identity: `sdk-bench-${run}` });
  const room = new Room();
  const firstFrame = new Promise((resolve, reject) => {
    room.on(RoomEvent.TrackSubscribed, async (track) => {
      if (track.kind !== TrackKind.KIND_VIDEO) return;
      const stream = new VideoStream(track);
      try {
        for await (const _ of stream) {
          resolve(performance.now());
          break;
        }
      } catch (error) {
        reject(error);
      }
    });
  });
  const limit = deadline(RUN_DEADLINE_MS, `the first frame of run ${run}`);
  const start = performance.now();
  try {
    await Promise.race([room.connect(values.url, token, { autoSubscribe: true, dynacast: false }), limit.promise]);
    const connected = performance.now();
    const framed = await Promise.race([firstFrame, limit.promise]);
    return { firstFrame: framed - start, connect: connected - start };
  } finally {
    limit.cancel();
    await room.disconnect().catch(() => {});
  }
}

// Joins `room`, reads its first video track's frames for `seconds` after the first one and
// measures this process's CPU meanwhile (the SDK's native threads included).
async function streamCpu(room, seconds) {
  const { token } = await control.post('/token', { room, identity: `sdk-cpu-${randomBytes(3).toString('hex')}` });
  const r = new Room();
  const video = new Promise((resolve) => {
    r.on(RoomEvent.TrackSubscribed, (track) => {
      if (track.kind === TrackKind.KIND_VIDEO) resolve(track);
    });
  });
  const limit = deadline(RUN_DEADLINE_MS, `the video of ${room}`);
  try {
    await Promise.race([r.connect(values.url, token, { autoSubscribe: true, dynacast: false }), limit.promise]);
    const track = await Promise.race([video, limit.promise]);
    const frames = new VideoStream(track)[Symbol.asyncIterator]();
    await Promise.race([frames.next(), limit.promise]);
    limit.cancel();
    const cpuStart = process.cpuUsage();
    const start = performance.now();
    let count = 0;
    while (performance.now() - start < seconds * 1000) {
      const { done } = await frames.next();
      if (done) throw new Error('the video stopped');
      count++;
    }
    const wall = (performance.now() - start) / 1000;
    const cpu = process.cpuUsage(cpuStart);
    return { frames: count, seconds: wall, cpuSeconds: (cpu.user + cpu.system) / 1e6 };
  } finally {
    limit.cancel();
    await r.disconnect().catch(() => {});
  }
}

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const round = (x) => Math.round(x * 100) / 100;
  return {
    min: round(sorted[0]),
    median: round(sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2),
    mean: round(sorted.reduce((a, b) => a + b, 0) / sorted.length),
    p90: round(at(0.9)),
    max: round(sorted[sorted.length - 1]),
    samples: samples.map(round),
  };
}

let exitCode = 0;
try {
  await control.post('/publish', { room: roomName, identity: 'persona', metadata: { role: 'persona' }, ...video });
  if (values['on-request']) {
    let run = 0;
    for await (const line of createInterface({ input: process.stdin })) {
      const [verb, room, seconds] = line.trim().split(/\s+/);
      if (verb === 'stream') {
        process.stdout.write(`${JSON.stringify({ stream: await streamCpu(room, Number.parseFloat(seconds)) })}\n`);
        continue;
      }
      const { firstFrame, connect } = await firstFrameMs(++run);
      process.stdout.write(`${JSON.stringify({ run, firstFrame, connect })}\n`);
    }
  }
  const firstFrames = [];
  const connects = [];
  for (let run = 1; run <= runs && !values['on-request']; run++) {
    const { firstFrame, connect } = await firstFrameMs(run);
    firstFrames.push(firstFrame);
    connects.push(connect);
  }
  if (!values['on-request']) process.stdout.write(`${JSON.stringify({
    benchmark: 'sdk_first_frame',
    client: '@livekit/rtc-node',
    unit: 'ms',
    runs,
    ...video,
    firstFrame: summary(firstFrames),
    connect: summary(connects),
  })}\n`);
} catch (error) {
  process.stderr.write(`sdk-first-frame: ${error.message}\n`);
  exitCode = 1;
} finally {
  await control.post('/end-room', { room: roomName, reason: 'RoomDeleted' }).catch(() => {});
  await dispose();
}
process.exit(exitCode);
