// Hostile calls for the reliability test: every command, and names that are not commands, with
// random and hostile JSON arguments (wrong types, deep nesting, huge and odd strings). Counts how
// each call settled; a call whose promise never settles within the deadline is unanswered.
//
// Nothing here may reach the network: a string "wsUrl" is garbage or a closed loopback port.

const COMMANDS = ['vcam_start', 'vcam_stop', 'vcam_status', 'vcam_install', 'tray_update', 'dev_log'];
const SNAPSHOT_KEYS = 'platform,appVersion,driver,driverMessage,vcam';
const NOT_COMMANDS = [
  'VCAM_STATUS', 'Vcam_start', 'vcam_status ', ' dev_log', '', 'vcam-status', 'tray-update',
  'plugin:event|emit', 'plugin:event|emit_to', 'plugin:process|exit', 'plugin:process|restart',
  'plugin:opener|open_url', 'plugin:dialog|message', 'plugin:updater|check', 'plugin:window|close',
  '__proto__', 'constructor', 'toString', 'vcam_status\u0000', 'x'.repeat(70000),
];
const ODD_STRINGS = [
  '', ' ', '\u0000', '\ud800', '\udfff\ud800', '"', '\\', '\\u0000', '</script><script>', '${x}',
  '\u202e\u2066', '🙂'.repeat(100), 'null', 'true', '[]', '{}', 'idle', 'live', 'backstage', 'Live',
  'persona:', 'persona:a:b', '\n\r\t', '%00%ff', '\u2028\u2029',
];
const WS_URLS = ['', 'ws://127.0.0.1:1', 'wss://127.0.0.1:1/rtc', 'ws://[::1]:1', 'not a url', 'ws://', '://', 'http:///'];

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function makeValues(random) {
  const int = (n) => Math.floor(random() * n);
  const pick = (list) => list[int(list.length)];

  function randomString() {
    const roll = random();
    if (roll < 0.4) return pick(ODD_STRINGS);
    if (roll < 0.997) {
      let text = '';
      const length = int(40);
      for (let i = 0; i < length; i++) text += String.fromCharCode(int(0x10000));
      return text.replaceAll('://', '');
    }
    return 'h'.repeat(1 << (20 + int(3)));  // 1 to 4 MiB
  }

  function deep(depth) {
    let value = random() < 0.5 ? [] : {};
    for (let i = 0; i < depth; i++) value = random() < 0.5 ? [value] : { a: value };
    return value;
  }

  function randomValue(depth = 0) {
    const roll = random();
    if (roll < 0.1) return null;
    if (roll < 0.2) return random() < 0.5;
    if (roll < 0.32) return pick([0, -0, -1, 1.5, 2 ** 53 + 1, -(2 ** 63), 1e308, -1e-308, 4294967296]);
    if (roll < 0.6) return randomString();
    if (roll < 0.63) return deep(500 + int(8000));
    if (depth > 3) return null;
    if (roll < 0.8) return Array.from({ length: int(6) }, () => randomValue(depth + 1));
    const object = {};
    for (let i = int(6); i > 0; i--) object[random() < 0.5 ? randomString().slice(0, 20) : pick(['id', 'name', 'state', 'status', '__proto__', 'busy'])] = randomValue(depth + 1);
    return object;
  }

  // A session report that is sometimes right and often wrong in one place.
  function session() {
    const persona = () => (random() < 0.7
      ? { id: random() < 0.8 ? randomString().slice(0, 30) : randomValue(), name: random() < 0.8 ? randomString().slice(0, 30) : randomValue() }
      : randomValue());
    const state = {
      status: random() < 0.7 ? pick([null, 'idle', 'live', 'backstage', 'Live', 'off', '']) : randomValue(),
      busy: random() < 0.7 ? random() < 0.5 : randomValue(),
      activePersonaId: random() < 0.7 ? pick([null, 'a', '', 'persona:x']) : randomValue(),
      personas: random() < 0.7 ? Array.from({ length: int(5) }, persona) : randomValue(),
    };
    for (const key of Object.keys(state)) if (random() < 0.1) delete state[key];
    if (random() < 0.15) return [state.status, state.busy, state.activePersonaId, state.personas].slice(0, int(6));
    return state;
  }

  function argumentsFor(command) {
    const roll = random();
    if (roll < 0.12) return pick([null, undefined, [], 'x', 7, true, deep(2000), [1, 2, 3]]);
    if (roll < 0.22) return randomValue();
    switch (command) {
      case 'vcam_start':
        return {
          wsUrl: random() < 0.6 ? pick(WS_URLS) : randomValue(),
          token: random() < 0.6 ? randomString() : randomValue(),
        };
      case 'tray_update':
        return { state: random() < 0.8 ? session() : randomValue() };
      case 'dev_log':
        return { msg: random() < 0.6 ? randomString() : randomValue() };
      default:
        return randomValue();
    }
  }

  function command() {
    const roll = random();
    if (roll < 0.15) return pick(NOT_COMMANDS);
    // The download page opens in the system browser on each install call: few of those.
    if (roll < 0.17) return 'vcam_install';
    return pick(COMMANDS.filter((name) => name !== 'vcam_install'));
  }

  return { command, argumentsFor };
}

// What a settled call must look like: snapshots for the camera commands, null for the other two,
// never a success for a name that is not a command.
function unexpectedAnswer(command, value) {
  if (!COMMANDS.includes(command)) return 'a name that is not a command succeeded';
  if (command === 'tray_update' || command === 'dev_log') return value === null ? null : 'not null';
  if (value === null || typeof value !== 'object' || Object.keys(value).join(',') !== SNAPSHOT_KEYS) return 'not a snapshot';
  return null;
}

export async function runHostile(bridge, { count = 3000, seed = 1, parallel = 64, deadlineMs = 120000 }) {
  const random = mulberry32(seed);
  const { command: pickCommand, argumentsFor } = makeValues(random);
  const summary = {
    calls: 0, resolved: 0, rejected: 0, threw: 0, unanswered: 0,
    undefinedResults: 0, unexpected: [], perCommand: {}, rejectionSamples: {},
  };
  const deadline = performance.now() + deadlineMs;

  async function one() {
    const command = pickCommand();
    const args = argumentsFor(command);
    const name = COMMANDS.includes(command) ? command : 'not-a-command';
    const tally = (summary.perCommand[name] ??= { resolved: 0, rejected: 0 });
    summary.calls++;
    let promise;
    try {
      promise = Promise.resolve(bridge.invoke(command, args));
    } catch (error) {
      summary.threw++;
      return;
    }
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve('late'), Math.max(0, deadline - performance.now())); });
    const outcome = await Promise.race([
      promise.then((value) => ({ value }), (error) => ({ error })),
      late,
    ]);
    clearTimeout(timer);
    if (outcome === 'late') {
      summary.unanswered++;
      if (summary.unexpected.length < 20) summary.unexpected.push({ command: command.slice(0, 80), problem: 'unanswered' });
    } else if ('error' in outcome) {
      summary.rejected++;
      tally.rejected++;
      const samples = (summary.rejectionSamples[name] ??= []);
      const text = typeof outcome.error === 'string' ? outcome.error : String(outcome.error?.message ?? outcome.error);
      if (samples.length < 5 && !samples.includes(text.slice(0, 200))) samples.push(text.slice(0, 200));
    } else {
      summary.resolved++;
      tally.resolved++;
      if (outcome.value === undefined) summary.undefinedResults++;
      const problem = unexpectedAnswer(command, outcome.value);
      if (problem && summary.unexpected.length < 20) summary.unexpected.push({ command: command.slice(0, 80), problem });
    }
  }

  let issued = 0;
  async function worker() {
    while (issued < count) {
      issued++;
      await one();
    }
  }
  await Promise.all(Array.from({ length: parallel }, worker));

  // The application must still answer after all that.
  try {
    const value = await bridge.invoke('vcam_status', {});
    summary.finalStatus = value;
  } catch (error) {
    summary.finalStatusError = String(error?.message ?? error);
  }
  return summary;
}
