// Everything but the ready line goes to stderr; ROOM_SERVER_LOG=debug shows the details.
const debugOn = process.env.ROOM_SERVER_LOG === 'debug';

function write(level, message) {
  process.stderr.write(`[${new Date().toISOString()} ${level} room-server] ${message}\n`);
}

export const log = {
  debug: (message) => debugOn && write('DEBUG', message),
  info: (message) => write('INFO ', message),
  warn: (message) => write('WARN ', message),
};
