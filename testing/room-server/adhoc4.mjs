import { Room, RoomEvent, VideoStream, dispose } from '@livekit/rtc-node';
import { startRoomServer } from './test/room-server-process.mjs';
const s = await startRoomServer();
const [w, h] = [Number(process.argv[2]), Number(process.argv[3])];
await s.control.post('/publish', { room: 'r', identity: 'p', metadata: { role: 'persona' }, width: w, height: h, fps: 30 });
const { token } = await s.control.post('/token', { room: 'r', identity: 'v' });
const room = new Room();
const sizes = [];
const done = new Promise((resolve) => room.on(RoomEvent.TrackSubscribed, async (track) => {
  const stream = new VideoStream(track); let n = 0; const t0 = Date.now();
  for await (const { frame } of stream) { const k = `${frame.width}x${frame.height}`; if (sizes.at(-1)?.[0] !== k) sizes.push([k, n, Date.now() - t0]); if (++n >= 90) break; }
  resolve();
}));
await room.connect(s.url, token);
await done;
console.log(w, h, JSON.stringify(sizes));
await room.disconnect(); await s.stop(); await dispose();
