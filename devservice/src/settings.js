// Settings of one instance: built-in defaults, then a JSON file, then
// environment variables, each overriding the one before. The end-to-end
// tests start several instances with different settings, so nothing here
// is global.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export const DEMO_CLIENT_ID = '8d2c5a4e-1f7b-4c3d-9e6a-0b5f2d7c1a93';
export const DEFAULT_PORT = 8780;

export const DEFAULT_ACCOUNTS = [
  {
    email: 'demo@ormelvik.test',
    password: 'demo',
    organization: {
      id: 1, name: 'ormel.vik', description: 'Compte individuel', logoImageName: 'ormelvik.svg',
    },
  },
  {
    email: 'alex.martin@atelier-lumen.test',
    password: 'demo',
    organization: {
      id: 2, name: 'Atelier Lumen', description: "Bureau d'études", logoImageName: 'atelier-lumen.png',
    },
  },
  {
    email: 'sam.durand@coop-riviere.test',
    password: 'demo',
    organization: {
      id: 3, name: 'Coopérative Rivière', description: 'Compte organisation', logoImageName: 'coop-riviere.svg',
    },
  },
];

// {baseUrl} in any text of the manifest is replaced by the instance's base
// URL when it is served, so a manifest can be written before the port is known.
export const DEFAULT_MANIFEST = {
  apps: {
    widget: {
      latest: '0.4.1',
      config: { oss: ['linux'], archs: ['all'] },
      versions: [
        { os: 'linux', arch: 'all', version: '0.4.1', downloadUrl: '{baseUrl}/download/ormelvik-0.4.1' },
      ],
    },
  },
};

// name in the JSON file → [environment variable, kind]
const ENV = {
  port: ['DEVSERVICE_PORT', 'int'],
  baseUrl: ['DEVSERVICE_BASE_URL', 'string'],
  clientId: ['DEVSERVICE_CLIENT_ID', 'string'],
  redirectUris: ['DEVSERVICE_REDIRECT_URIS', 'list'],
  dataDir: ['DEVSERVICE_DATA_DIR', 'string'],
  autoLogin: ['DEVSERVICE_AUTO_LOGIN', 'string'],
  quotaBytes: ['DEVSERVICE_QUOTA_BYTES', 'int'],
  uploadBytesPerSecond: ['DEVSERVICE_UPLOAD_RATE', 'int'],
  uploadIdleTimeoutMs: ['DEVSERVICE_UPLOAD_IDLE_TIMEOUT_MS', 'int'],
  manifestFile: ['DEVSERVICE_MANIFEST_FILE', 'string'],
  accessTokenTtl: ['DEVSERVICE_ACCESS_TOKEN_TTL', 'int'],
  refreshTokenTtl: ['DEVSERVICE_REFRESH_TOKEN_TTL', 'int'],
  readyFile: ['DEVSERVICE_READY_FILE', 'string'],
  log: ['DEVSERVICE_LOG', 'bool'],
  traceFile: ['DEVSERVICE_TRACE_FILE', 'string'],
};

export function defaults() {
  return {
    port: DEFAULT_PORT,
    baseUrl: '',
    clientId: DEMO_CLIENT_ID,
    redirectUris: ['http://127.0.0.1:25535/callback'],
    dataDir: path.join(here, '..', 'data'),
    autoLogin: '',
    accounts: structuredClone(DEFAULT_ACCOUNTS),
    moved: {},
    quotaBytes: 4 * 1024 ** 3,
    uploadBytesPerSecond: 0,
    uploadIdleTimeoutMs: 120000,
    manifest: structuredClone(DEFAULT_MANIFEST),
    manifestFile: '',
    accessTokenTtl: 3600,
    refreshTokenTtl: 14 * 24 * 3600,
    readyFile: '',
    log: true,
    traceFile: '',
  };
}

function fromEnvText(name, kind, text) {
  switch (kind) {
    case 'int': {
      if (!/^-?\d+$/.test(text.trim())) throw new Error(`${name} must be a whole number`);
      return Number.parseInt(text, 10);
    }
    case 'bool':
      return !['0', 'false', 'no', 'off', ''].includes(text.trim().toLowerCase());
    case 'list':
      return text.split(',').map((s) => s.trim()).filter(Boolean);
    default:
      return text;
  }
}

function validate(s) {
  const problems = [];
  if (!Number.isInteger(s.port) || s.port < 0 || s.port > 65535) problems.push('port must be 0..65535');
  if (typeof s.clientId !== 'string' || !s.clientId) problems.push('clientId must be a non-empty text');
  if (!Array.isArray(s.redirectUris) || !s.redirectUris.length) problems.push('redirectUris must list at least one URI');
  if (!Number.isInteger(s.quotaBytes) || s.quotaBytes < 0) problems.push('quotaBytes must be a whole number >= 0');
  if (!Number.isInteger(s.uploadBytesPerSecond) || s.uploadBytesPerSecond < 0) problems.push('uploadBytesPerSecond must be >= 0');
  if (!Number.isInteger(s.accessTokenTtl) || s.accessTokenTtl < 1) problems.push('accessTokenTtl must be >= 1');
  if (!Number.isInteger(s.refreshTokenTtl) || s.refreshTokenTtl < 1) problems.push('refreshTokenTtl must be >= 1');
  if (!Array.isArray(s.accounts) || !s.accounts.length) problems.push('accounts must list at least one account');
  for (const a of s.accounts ?? []) {
    if (!a?.email || !a.organization) problems.push('every account needs an email and an organization');
  }
  if (s.autoLogin && !s.accounts.some((a) => a.email === s.autoLogin)) {
    problems.push(`autoLogin names an unknown account: ${s.autoLogin}`);
  }
  if (typeof s.moved !== 'object' || s.moved === null || Array.isArray(s.moved)) {
    problems.push('moved must map e-mail addresses to base URLs');
  }
  if (problems.length) throw new Error(`invalid settings: ${problems.join('; ')}`);
}

// file: path of a JSON settings file or '' ; env: the environment to read.
export function loadSettings({ file = '', env = process.env, overrides = {} } = {}) {
  const s = defaults();
  const settingsFile = file || env.DEVSERVICE_CONFIG || '';
  if (settingsFile) {
    const fromFile = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
    for (const [key, value] of Object.entries(fromFile)) {
      if (!(key in s)) throw new Error(`unknown setting "${key}" in ${settingsFile}`);
      s[key] = value;
    }
  }
  for (const [key, [name, kind]] of Object.entries(ENV)) {
    if (env[name] !== undefined) s[key] = fromEnvText(name, kind, env[name]);
  }
  // One moved account is enough for most uses; the file may list several.
  if (env.DEVSERVICE_MOVED_ACCOUNT) {
    if (!env.DEVSERVICE_MOVED_TO) throw new Error('DEVSERVICE_MOVED_ACCOUNT needs DEVSERVICE_MOVED_TO');
    s.moved = { ...s.moved, [env.DEVSERVICE_MOVED_ACCOUNT]: env.DEVSERVICE_MOVED_TO };
  }
  Object.assign(s, overrides);
  validate(s);
  s.dataDir = path.resolve(s.dataDir);
  return s;
}
