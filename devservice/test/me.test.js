// "/api/auth/me": who the bearer is, and the moved-account signal.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  bearer, request, signIn, startTestService,
} from './support.js';

const MOVED = 'sam.durand@coop-riviere.test';
let first;
let second;

before(async () => {
  // The second instance is where the account lives now; there it is not moved.
  second = await startTestService({ autoLogin: MOVED });
  first = await startTestService({ autoLogin: MOVED, moved: { [MOVED]: `${second.baseUrl}/` } });
});
after(async () => {
  await first.stop();
  await second.stop();
});

test('a moved account gets 303 with the new base URL; there it is known', async () => {
  const token = await signIn(first);
  const moved = await request(`${first.baseUrl}/api/auth/me`, { headers: { ...bearer(token.access_token), Accept: 'application/json' } });
  assert.equal(moved.status, 303);
  assert.equal(moved.headers.location, `${second.baseUrl}/`);

  // The client signs in again at the new base URL, with it as audience.
  const there = await signIn(second, { audience: second.baseUrl });
  const me = await request(`${second.baseUrl}/api/auth/me`, { headers: bearer(there.access_token) });
  assert.equal(me.status, 200);
  assert.equal(me.json().email, MOVED);
  assert.equal(me.json().organization.logoImageName, 'coop-riviere.svg');
});

test('refused bearers', async () => {
  const fromOtherInstance = (await signIn(second)).access_token;
  const cases = [
    { name: 'no Authorization', headers: {} },
    { name: 'not a bearer', headers: { Authorization: 'Basic eDp5' } },
    { name: 'unknown token', headers: bearer('abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG') },
    { name: 'token of another instance', headers: bearer(fromOtherInstance) },
  ];
  for (const c of cases) {
    const answer = await request(`${first.baseUrl}/api/auth/me`, { headers: c.headers });
    assert.equal(answer.status, 401, c.name);
    assert.match(answer.headers['www-authenticate'], /^Bearer /, c.name);
    assert.equal(answer.json().status, 401, c.name);
  }
});

test('an access token ends with its lifetime', async () => {
  const short = await startTestService({ autoLogin: MOVED, accessTokenTtl: 1 });
  try {
    const token = await signIn(short);
    assert.equal(token.expires_in, 1);
    await new Promise((r) => { setTimeout(r, 2100); });
    const answer = await request(`${short.baseUrl}/api/auth/me`, { headers: bearer(token.access_token) });
    assert.equal(answer.status, 401);
  } finally {
    await short.stop();
  }
});
