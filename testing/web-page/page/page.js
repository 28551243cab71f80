// The stand-in page's logic. A person drives it with the buttons; a test drives it by queueing
// steps on the page server (the page polls for them) and reads back every entry the page
// reported: each answer, rejection and event, in the order the page saw them.
//
// Query parameters: run (reports go to this run, steps come from it), autostart=1 (start the
// camera at once), probe=1 (try every command and report what happens; for pages and frames of
// origins the application does not trust), listen=0 (do not listen to events at load).
import { runHostile } from './hostile.js';

const params = new URLSearchParams(location.search);
const run = params.get('run');
const bridge = window.__QUINTELL__;
const frame = window === window.top ? 'top' : 'iframe';
const loadedAt = performance.now();
const COMMANDS = ['vcam_start', 'vcam_stop', 'vcam_status', 'vcam_install', 'tray_update', 'dev_log'];
const EVENTS = ['vcam-status', 'tray-command'];

// ---- reporting -------------------------------------------------------------------------------

let seq = 0;
let posting = Promise.resolve();

// Posts go out one at a time, so the server stores entries in the order the page saw them.
function report(entry) {
  const full = { seq: ++seq, t: Math.round(performance.now() - loadedAt), ...entry };
  showInLog(full);
  if (!run) return;
  const body = JSON.stringify(full);
  posting = posting.then(() =>
    fetch(`/api/log?run=${encodeURIComponent(run)}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body,
    }).catch(() => {}));
}

function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

function showInLog(entry) {
  const list = document.getElementById('log');
  if (!list) return;
  const item = document.createElement('li');
  item.className = entry.kind;
  const { seq: _seq, t: _t, ...shown } = entry;
  item.textContent = JSON.stringify(shown).slice(0, 600);
  list.prepend(item);
  while (list.children.length > 200) list.lastChild.remove();
}

// ---- the bridge ------------------------------------------------------------------------------

// The answer as the page received it; `undefined` is noted, since JSON has no such value.
async function call(command, args, step) {
  if (!bridge) {
    report({ kind: 'rejection', step, command, error: 'no bridge in this page' });
    return { ok: false };
  }
  try {
    const value = await bridge.invoke(command, args);
    report({ kind: 'answer', step, command, value, undefinedValue: value === undefined || undefined });
    if (COMMANDS.slice(0, 4).includes(command)) showSnapshot(value);
    return { ok: true, value };
  } catch (error) {
    report({ kind: 'rejection', step, command, error: errorText(error) });
    return { ok: false, error: errorText(error) };
  }
}

// The shell calls a listener with {event, payload}.
const listening = new Map();

async function listen(event, step) {
  if (!bridge) return report({ kind: 'listen', step, event, ok: false, error: 'no bridge in this page' });
  const callback = (message) => {
    report({ kind: 'event', event, payload: message?.payload });
    if (event === 'vcam-status') showSnapshot(message?.payload);
  };
  try {
    await bridge.listen(event, callback);
    listening.set(event, callback);
    report({ kind: 'listen', step, event, ok: true });
  } catch (error) {
    report({ kind: 'listen', step, event, ok: false, error: errorText(error) });
  }
}

async function unlisten(event, step) {
  if (!bridge) return report({ kind: 'unlisten', step, event, ok: false, error: 'no bridge in this page' });
  try {
    await bridge.unlisten(event, listening.get(event) ?? (() => {}));
    listening.delete(event);
    report({ kind: 'unlisten', step, event, ok: true });
  } catch (error) {
    report({ kind: 'unlisten', step, event, ok: false, error: errorText(error) });
  }
}

async function startCamera(step, room, identity) {
  const query = new URLSearchParams({ room: room || 'demo', identity: identity || 'pelmora' });
  const response = await fetch(`/api/room?${query}`);
  const access = await response.json();
  if (!response.ok) return report({ kind: 'room-error', step, error: access.error });
  return call('vcam_start', { wsUrl: access.wsUrl, token: access.token }, step);
}

// ---- what a person sees ----------------------------------------------------------------------

function showSnapshot(snapshot) {
  if (!snapshot || typeof snapshot !== 'object' || !snapshot.vcam) return;
  const { vcam } = snapshot;
  let text = vcam.state;
  if (vcam.state === 'streaming') text += ` ${vcam.source_width}×${vcam.source_height}`;
  if (vcam.state === 'error') text += `: ${vcam.message}`;
  document.getElementById('vcam').textContent = text;
  document.getElementById('driver').textContent =
    snapshot.driverMessage ? `${snapshot.driver}: ${snapshot.driverMessage}` : snapshot.driver;
  document.getElementById('version').textContent = `${snapshot.appVersion} on ${snapshot.platform}`;
  document.getElementById('linux-driver').hidden = snapshot.platform !== 'linux';
}

function sessionFromForm(form) {
  const data = new FormData(form);
  const personas = String(data.get('personas'))
    .split('\n')
    .map((line) => line.trim())
    .filter(Boolean)
    .map((line) => {
      const at = line.indexOf('=');
      return at < 0 ? { id: line, name: line } : { id: line.slice(0, at).trim(), name: line.slice(at + 1).trim() };
    });
  const active = String(data.get('active'));
  return {
    status: data.get('status') || null,
    busy: data.get('busy') === 'on',
    activePersonaId: active === '' ? null : active,
    personas,
  };
}

function wireButtons() {
  document.getElementById('start').onclick = () => startCamera();
  document.getElementById('stop').onclick = () => call('vcam_stop', {});
  document.getElementById('status').onclick = () => call('vcam_status', {});
  document.getElementById('report').onsubmit = (event) => {
    event.preventDefault();
    call('tray_update', { state: sessionFromForm(event.target) });
  };
}

// ---- test steps ------------------------------------------------------------------------------

// Tries every command and the event commands with harmless arguments, reporting each answer.
async function probe(step) {
  const args = {
    vcam_start: { wsUrl: 'ws://127.0.0.1:1', token: 'probe' },
    tray_update: { state: { busy: false, personas: [] } },
    dev_log: { msg: 'probe' },
  };
  for (const command of COMMANDS) await call(command, args[command] ?? {}, step);
  await listen('vcam-status', step);
  await unlisten('vcam-status', step);
  report({ kind: 'probe-done', step });
}

// A link over the whole window, so a test clicks it as a person does (a click is what lets a
// page open windows): followed as a link, or with "script" opening it through window.open.
function showBigLink(step) {
  const link = document.getElementById('big-link');
  link.href = step.url;
  if (step.target) link.target = step.target;
  else link.removeAttribute('target');
  link.textContent = `Open ${step.url}`;
  link.onclick = step.mode !== 'script' ? null : (event) => {
    event.preventDefault();
    const opened = window.open(step.url, step.target ?? '_blank');
    report({ kind: 'done', step: step.index, op: 'window-open', opened: opened !== null });
  };
  link.hidden = false;
}

const stepOps = {
  invoke: (step) => call(step.command, step.args, step.index),
  listen: (step) => listen(step.event, step.index),
  unlisten: (step) => unlisten(step.event, step.index),
  'start-camera': (step) => startCamera(step.index, step.room, step.identity),
  probe: (step) => probe(step.index),
  hostile: async (step) => report({ kind: 'hostile', step: step.index, ...(await runHostile(bridge, step)) }),
  'window-open': (step) => {
    const opened = window.open(step.url, step.target ?? '_blank');
    report({ kind: 'done', step: step.index, op: step.op, opened: opened !== null });
  },
  'big-link': (step) => {
    showBigLink(step);
    report({ kind: 'done', step: step.index, op: step.op });
  },
  iframe: (step) => {
    const element = document.createElement('iframe');
    element.src = step.src;
    element.width = '600';
    element.height = '200';
    element.onload = () => report({ kind: 'done', step: step.index, op: step.op, src: step.src });
    document.body.append(element);
  },
  navigate: (step) => {
    report({ kind: 'done', step: step.index, op: step.op });
    posting.then(() => location.assign(step.url));
  },
};

// Steps run one after another, in the order the test queued them.
async function followSteps() {
  let after = 0;
  for (;;) {
    let steps = [];
    try {
      const response = await fetch(`/api/steps?run=${encodeURIComponent(run)}&after=${after}`);
      steps = (await response.json()).steps ?? [];
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 500));
      continue;
    }
    for (const step of steps) {
      after = step.index;
      const op = stepOps[step.op];
      if (!op) {
        report({ kind: 'bad-step', step: step.index, op: step.op });
        continue;
      }
      try {
        await op(step);
      } catch (error) {
        report({ kind: 'step-failed', step: step.index, op: step.op, error: errorText(error) });
      }
    }
  }
}

// ---- start -----------------------------------------------------------------------------------

report({ kind: 'loaded', frame, origin: location.origin, bridge: bridge !== undefined, webkit: window.webkit !== undefined });
wireButtons();
if (params.get('listen') !== '0') for (const event of EVENTS) await listen(event);
// The status as it is now: events come only when it changes.
await call('vcam_status', {});
if (params.get('probe') === '1') await probe();
if (params.get('autostart') === '1') await startCamera();
if (run) followSteps();
