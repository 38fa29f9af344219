// Test helpers: an instance on an ephemeral port with a throwaway data folder,
// a plain HTTP client that never follows redirects, and the desktop client's
// side of the authorization flow.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../src/server.js';
import { loadSettings } from '../src/settings.js';

export const REDIRECT_URI = 'http://127.0.0.1:25535/callback';
export const SCOPES = 'email profile openid ov:link:write offline_access';

export async function startTestService(overrides = {}) {
  const dataDir = overrides.dataDir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-test-'));
  const settings = loadSettings({ env: {}, overrides: { port: 0, log: false, dataDir, ...overrides } });
  const service = await startService(settings);
  return {
    ...service,
    settings,
    dataDir,
    async stop({ keepData = false } = {}) {
      await service.close();
      if (!keepData) fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// One request; the answer's body is read whole (test answers are small).
export function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        resolve({
          status: res.statusCode,
          headers: res.headers,
          body: buf,
          text: buf.toString('utf8'),
          json() { return JSON.parse(buf.toString('utf8')); },
        });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.setTimeout(20000, () => req.destroy(new Error(`no answer from ${url} within 20 s`)));
    req.end(body);
  });
}

// The cookies a browser would keep during one sign-in (name, value and path only).
export class CookieJar {
  constructor() {
    this.cookies = new Map();
  }

  store(setCookie = []) {
    for (const line of setCookie) {
      const [pair, ...attrs] = line.split(';').map((s) => s.trim());
      const eq = pair.indexOf('=');
      const name = pair.slice(0, eq);
      const pathAttr = attrs.find((a) => a.toLowerCase().startsWith('path='));
      const cookiePath = pathAttr ? pathAttr.slice(5) : '/';
      const expired = attrs.some((a) => /^expires=Thu, 01 Jan 1970/i.test(a)) || pair.slice(eq + 1) === '';
      if (expired) this.cookies.delete(`${cookiePath} ${name}`);
      else this.cookies.set(`${cookiePath} ${name}`, { name, value: pair.slice(eq + 1), path: cookiePath });
    }
  }

  header(pathname) {
    return [...this.cookies.values()]
      .filter((c) => pathname === c.path || pathname.startsWith(c.path.endsWith('/') ? c.path : `${c.path}/`))
      .map((c) => `${c.name}=${c.value}`).join('; ');
  }
}

export function pkcePair() {
  const verifier = crypto.randomBytes(32).toString('base64url');
  const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
  return { verifier, challenge };
}

// The authorization URL exactly as the desktop client builds it.
export function authorizationUrl(baseUrl, {
  clientId, challenge, state, audience = baseUrl, method = 'S256', extra = {},
}) {
  const params = new URLSearchParams();
  params.set('access_type', 'offline');
  if (audience) params.set('audience', audience);
  params.set('client_id', clientId);
  if (challenge !== undefined) params.set('code_challenge', challenge);
  if (method !== undefined) params.set('code_challenge_method', method);
  params.set('redirect_uri', REDIRECT_URI);
  params.set('response_type', 'code');
  params.set('scope', SCOPES);
  params.set('state', state);
  for (const [k, v] of Object.entries(extra)) params.set(k, v);
  return `${baseUrl}/oauth2/auth?${params}`;
}

// Follows the browser's way from the authorization URL until the service
// sends it to the redirect URI. `onPage(url, answer, jar)` may answer a page
// that is not a redirect (the sign-in form) with the next request to make.
export async function followToCallback(startUrl, { jar = new CookieJar(), onPage, maxSteps = 20 } = {}) {
  let next = { url: startUrl, method: 'GET' };
  for (let step = 0; step < maxSteps; step++) {
    const u = new URL(next.url);
    const headers = { Cookie: jar.header(u.pathname), ...(next.headers ?? {}) };
    const answer = await request(next.url, { method: next.method, headers, body: next.body });
    jar.store(answer.headers['set-cookie']);
    if (answer.status >= 300 && answer.status < 400) {
      const location = new URL(answer.headers.location, next.url).href;
      if (location.startsWith(REDIRECT_URI)) return new URL(location);
      next = { url: location, method: 'GET' };
      continue;
    }
    if (!onPage) throw new Error(`stopped at ${answer.status} ${next.url}: ${answer.text.slice(0, 300)}`);
    next = await onPage(next.url, answer, jar);
    if (!next) throw new Error(`no way on from ${next.url}`);
  }
  throw new Error('too many steps');
}

export function tokenRequest(baseUrl, form, { basic } = {}) {
  const headers = { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' };
  if (basic !== undefined) headers.Authorization = `Basic ${Buffer.from(basic).toString('base64')}`;
  return request(`${baseUrl}/oauth2/token`, { method: 'POST', headers, body: new URLSearchParams(form).toString() });
}

// A whole sign-in with the automatic sign-in mode; returns the token answer.
// `base` is the base URL the client was given (endpoints are joined to it by
// plain concatenation, as the client does for a typed address).
export async function signIn(service, { audience, base = service.baseUrl } = {}) {
  const { verifier, challenge } = pkcePair();
  const state = crypto.randomBytes(32).toString('base64');
  const callback = await followToCallback(authorizationUrl(base, {
    clientId: service.settings.clientId, challenge, state, audience,
  }));
  const answer = await tokenRequest(base, {
    grant_type: 'authorization_code',
    code: callback.searchParams.get('code'),
    redirect_uri: REDIRECT_URI,
    access_type: 'offline',
    code_verifier: verifier,
    client_id: service.settings.clientId,
  });
  if (answer.status !== 200) throw new Error(`token request failed: ${answer.status} ${answer.text}`);
  return answer.json();
}

export function bearer(token) {
  return { Authorization: `Bearer ${token}` };
}
