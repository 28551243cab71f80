import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import { controlClient } from '../lib/control-client.mjs';

const serverPath = fileURLToPath(new URL('../server.mjs', import.meta.url));

// Starts the server as a child whose stdin we hold: closing it (or our exit) ends the server.
export async function startRoomServer({ readyTimeoutMs = 15000 } = {}) {
  const child = spawn(process.execPath, [serverPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ready = new Promise((resolve, reject) => {
    let buffered = '';
    const timer = setTimeout(() => reject(new Error('room server did not get ready')), readyTimeoutMs);
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      const newline = buffered.indexOf('\n');
      if (newline >= 0) {
        clearTimeout(timer);
        resolve(JSON.parse(buffered.slice(0, newline)));
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`room server exited early (${code})`));
    });
  });
  const info = await ready;
  const exited = once(child, 'exit');
  return {
    ...info,
    control: controlClient(info.control),
    controlUrl: info.control,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}
