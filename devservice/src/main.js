// Runs one instance of the stand-in service until SIGINT or SIGTERM.
//   node src/main.js [--config settings.json]
// Settings: README.md. Prints "devservice listening on <base URL>" once ready.
import fs from 'node:fs';
import { startService } from './server.js';
import { loadSettings } from './settings.js';

function argValue(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

let settings;
try {
  settings = loadSettings({ file: argValue('--config') ?? '' });
} catch (err) {
  console.error(`devservice: ${err.message}`);
  process.exit(2);
}

const service = await startService(settings).catch((err) => {
  console.error(`devservice: cannot start: ${err.message}`);
  process.exit(1);
});

console.log(`devservice listening on ${service.baseUrl}`);
if (settings.readyFile) {
  const tmp = `${settings.readyFile}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify({ baseUrl: service.baseUrl, port: service.port, pid: process.pid }));
  fs.renameSync(tmp, settings.readyFile);
}

let stopping = false;
const stop = () => {
  if (stopping) return;
  stopping = true;
  service.close().then(() => process.exit(0));
  // Never let a stuck connection hold the exit.
  setTimeout(() => process.exit(0), 2000).unref();
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
