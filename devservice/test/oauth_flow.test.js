// The authorization flow as the desktop client runs it, end to end.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import {
  authorizationUrl, bearer, followToCallback, pkcePair, REDIRECT_URI, request, signIn,
  startTestService, tokenRequest,
} from './support.js';

const AUTO_ACCOUNT = 'alex.martin@atelier-lumen.test';

describe('automatic sign-in', () => {
  let service;
  before(async () => { service = await startTestService({ autoLogin: AUTO_ACCOUNT }); });
  after(() => service.stop());

  test('code with PKCE, token, user, refresh with rotation', async () => {
    const { verifier, challenge } = pkcePair();
    // The client's state: padded standard Base64, "+", "/" and "=" included.
    const state = `${crypto.randomBytes(31).toString('base64').slice(0, 40)}+/a=`;
    const callback = await followToCallback(authorizationUrl(service.baseUrl, {
      clientId: service.settings.clientId, challenge, state,
    }));
    assert.equal(`${callback.origin}${callback.pathname}`, REDIRECT_URI);
    assert.equal(callback.searchParams.get('state'), state);
    const code = callback.searchParams.get('code');
    assert.ok(code, `no code in ${callback}`);

    const form = {
      grant_type: 'authorization_code', code, redirect_uri: REDIRECT_URI, access_type: 'offline', code_verifier: verifier,
    };
    // The client first presents its id with an empty secret as HTTP Basic
    // credentials; a public client is refused that way and must retry with
    // the id as a form field.
    const basic = await tokenRequest(service.baseUrl, form, { basic: `${service.settings.clientId}:` });
    assert.equal(basic.status, 400);
    assert.equal(basic.json().error, 'invalid_request');

    const answer = await tokenRequest(service.baseUrl, { ...form, client_id: service.settings.clientId });
    assert.equal(answer.status, 200, answer.text);
    const token = answer.json();
    assert.equal(token.token_type, 'Bearer');
    assert.ok(token.access_token && token.refresh_token && token.id_token);
    assert.equal(token.expires_in, service.settings.accessTokenTtl);
    assert.ok(token.scope.split(' ').includes('ov:link:write'), token.scope);

    const me = await request(`${service.baseUrl}/api/auth/me`, { headers: { ...bearer(token.access_token), Accept: 'application/json' } });
    assert.equal(me.status, 200);
    assert.equal(me.text, JSON.stringify({
      email: AUTO_ACCOUNT,
      organization: {
        id: 2, name: 'Atelier Lumen', description: "Bureau d'études", logoImageName: 'atelier-lumen.png',
      },
    }));

    const refresh = (refreshToken) => tokenRequest(service.baseUrl, {
      grant_type: 'refresh_token', refresh_token: refreshToken, client_id: service.settings.clientId,
    });
    const renewed = await refresh(token.refresh_token);
    assert.equal(renewed.status, 200, renewed.text);
    const second = renewed.json();
    assert.notEqual(second.refresh_token, token.refresh_token, 'refresh token not rotated');
    assert.notEqual(second.access_token, token.access_token);
    const meAgain = await request(`${service.baseUrl}/api/auth/me`, { headers: bearer(second.access_token) });
    assert.equal(meAgain.status, 200);
    assert.equal(meAgain.json().email, AUTO_ACCOUNT);

    // A rotated refresh token is spent: presenting it again is refused and
    // withdraws the sign-in.
    const replay = await refresh(token.refresh_token);
    assert.equal(replay.status, 400);
    assert.equal(replay.json().error, 'invalid_grant');
    const withdrawn = await request(`${service.baseUrl}/api/auth/me`, { headers: bearer(second.access_token) });
    assert.equal(withdrawn.status, 401);
  });

  test('a code is single-use: presenting it again withdraws what it gave', async () => {
    const { verifier, challenge } = pkcePair();
    const callback = await followToCallback(authorizationUrl(service.baseUrl, {
      clientId: service.settings.clientId, challenge, state: 's',
    }));
    const form = {
      grant_type: 'authorization_code',
      code: callback.searchParams.get('code'),
      redirect_uri: REDIRECT_URI,
      code_verifier: verifier,
      client_id: service.settings.clientId,
    };
    const first = await tokenRequest(service.baseUrl, form);
    assert.equal(first.status, 200, first.text);
    const again = await tokenRequest(service.baseUrl, form);
    assert.equal(again.status, 400);
    assert.equal(again.json().error, 'invalid_grant');
    const me = await request(`${service.baseUrl}/api/auth/me`, { headers: bearer(first.json().access_token) });
    assert.equal(me.status, 401);
  });

  test('requests the service refuses', async () => {
    const clientId = service.settings.clientId;
    const cases = [
      { name: 'no PKCE challenge', url: { challenge: undefined, method: undefined }, error: 'invalid_request' },
      { name: 'plain PKCE method', url: { method: 'plain' }, error: 'invalid_request' },
      { name: 'audience of another service', url: { audience: 'http://127.0.0.1:1' }, error: 'invalid_target' },
    ];
    for (const c of cases) {
      const { challenge } = pkcePair();
      const callback = await followToCallback(authorizationUrl(service.baseUrl, {
        clientId, challenge, state: 's', ...c.url,
      }));
      assert.equal(callback.searchParams.get('error'), c.error, c.name);
      assert.equal(callback.searchParams.get('code'), null, c.name);
    }

    const unknownClient = await request(authorizationUrl(service.baseUrl, { clientId: 'someone-else', challenge: 'x', state: 's' }));
    assert.equal(unknownClient.status, 400, 'an unknown client must not be redirected');

    // A verifier that does not match the challenge of its authorization request.
    const { challenge } = pkcePair();
    const callback = await followToCallback(authorizationUrl(service.baseUrl, { clientId, challenge, state: 's' }));
    const answer = await tokenRequest(service.baseUrl, {
      grant_type: 'authorization_code',
      code: callback.searchParams.get('code'),
      redirect_uri: REDIRECT_URI,
      code_verifier: pkcePair().verifier,
      client_id: clientId,
    });
    assert.equal(answer.status, 400);
    assert.equal(answer.json().error, 'invalid_grant');
  });

  test('an empty audience, and a typed base URL ending in "/", name this service', async () => {
    const typed = `${service.baseUrl}/`;
    const cases = [
      { name: 'empty audience', options: { audience: '' }, me: `${service.baseUrl}/api/auth/me` },
      // endpoints "//oauth2/auth" and "//oauth2/token", audience with the "/"
      { name: 'typed base URL', options: { base: typed }, me: `${typed}/api/auth/me` },
    ];
    for (const c of cases) {
      const token = await signIn(service, c.options);
      const me = await request(c.me, { headers: bearer(token.access_token) });
      assert.equal(me.status, 200, c.name);
    }
  });

  test('a token stays valid across a restart on the same data folder', async () => {
    const first = await startTestService({ autoLogin: AUTO_ACCOUNT });
    const token = await signIn(first);
    await first.stop({ keepData: true });
    const restarted = await startTestService({ autoLogin: AUTO_ACCOUNT, dataDir: first.dataDir, port: first.port });
    try {
      const me = await request(`${restarted.baseUrl}/api/auth/me`, { headers: bearer(token.access_token) });
      assert.equal(me.status, 200);
      const renewed = await tokenRequest(restarted.baseUrl, {
        grant_type: 'refresh_token', refresh_token: token.refresh_token, client_id: restarted.settings.clientId,
      });
      assert.equal(renewed.status, 200, renewed.text);
    } finally {
      await restarted.stop();
    }
  });
});

describe('sign-in form', () => {
  let service;
  before(async () => { service = await startTestService(); });
  after(() => service.stop());

  test('pre-filled with a demo account; a wrong password shows the form again', async () => {
    const { verifier, challenge } = pkcePair();
    const pages = [];
    const callback = await followToCallback(authorizationUrl(service.baseUrl, {
      clientId: service.settings.clientId, challenge, state: 'st',
    }), {
      onPage(url, answer) {
        assert.equal(answer.status, 200, answer.text);
        pages.push(answer.text);
        const action = /action="([^"]+)"/.exec(answer.text)[1];
        const email = /id="email"[^>]*value="([^"]*)"/.exec(answer.text)[1];
        const password = pages.length === 1 ? 'wrong' : 'demo';
        return {
          url: new URL(action, url).href,
          method: 'POST',
          headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
          body: new URLSearchParams({ email, password }).toString(),
        };
      },
    });
    assert.equal(pages.length, 2);
    assert.match(pages[0], /value="demo@ormelvik\.test"/);
    assert.doesNotMatch(pages[0], /incorrect/);
    assert.match(pages[1], /Adresse e-mail ou mot de passe incorrect\./);

    const answer = await tokenRequest(service.baseUrl, {
      grant_type: 'authorization_code',
      code: callback.searchParams.get('code'),
      redirect_uri: REDIRECT_URI,
      code_verifier: verifier,
      client_id: service.settings.clientId,
    });
    assert.equal(answer.status, 200, answer.text);
    const me = await request(`${service.baseUrl}/api/auth/me`, { headers: bearer(answer.json().access_token) });
    assert.equal(me.json().email, 'demo@ormelvik.test');
  });
});
