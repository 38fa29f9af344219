// Logos, the update manifest and the settings that feed them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { loadSettings } from '../src/settings.js';
import { request, startTestService } from './support.js';

let service;
let manifestFile;
before(async () => {
  manifestFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-manifest-')), 'repo.json');
  fs.writeFileSync(manifestFile, '{"apps":{"widget":{"latest":"0.5.0"}}}');
  service = await startTestService({ manifestFile });
});
after(async () => {
  await service.stop();
  fs.rmSync(path.dirname(manifestFile), { recursive: true });
});

test('organisation logos by name, nothing outside the logo folder', async () => {
  const cases = [
    { name: 'ormelvik.svg', status: 200, type: 'image/svg+xml', magic: '<svg' },
    { name: 'coop-riviere.svg', status: 200, type: 'image/svg+xml', magic: '<svg' },
    { name: 'atelier-lumen.png', status: 200, type: 'image/png', magic: '\x89PNG' },
    { name: 'missing.png', status: 404 },
    { name: '..%2Fpackage.json', status: 404 },
    { name: '../package.json', status: 404 },
  ];
  for (const c of cases) {
    const answer = await request(`${service.baseUrl}/public/${c.name}`);
    assert.equal(answer.status, c.status, c.name);
    if (c.status !== 200) continue;
    assert.equal(answer.headers['content-type'], c.type, c.name);
    assert.equal(answer.body.subarray(0, c.magic.length).toString('latin1'), c.magic, c.name);
  }
});

test('the manifest file is served as it is at each request, {baseUrl} filled in', async () => {
  let answer = await request(`${service.baseUrl}/repo.json`);
  assert.equal(answer.status, 200);
  assert.match(answer.headers['content-type'], /^application\/json/);
  assert.equal(answer.json().apps.widget.latest, '0.5.0');

  fs.writeFileSync(manifestFile, JSON.stringify({
    apps: { widget: { latest: '0.6.0', versions: [{ os: 'linux', arch: 'all', version: '0.6.0', downloadUrl: '{baseUrl}/download/x' }] } },
  }));
  answer = await request(`${service.baseUrl}/repo.json`);
  assert.equal(answer.json().apps.widget.versions[0].downloadUrl, `${service.baseUrl}/download/x`);
});

test('the default manifest offers no update to 0.4.1', async () => {
  const plain = await startTestService();
  try {
    const manifest = (await request(`${plain.baseUrl}/repo.json`)).json();
    const widget = manifest.apps.widget;
    assert.equal(widget.latest, '0.4.1');
    assert.deepEqual(widget.versions[0], {
      os: 'linux', arch: 'all', version: '0.4.1', downloadUrl: `${plain.baseUrl}/download/ormelvik-0.4.1`,
    });
  } finally {
    await plain.stop();
  }
});

test('settings: the file overrides the defaults, the environment overrides the file', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-settings-'));
  try {
    const file = path.join(dir, 'settings.json');
    fs.writeFileSync(file, JSON.stringify({ port: 9001, clientId: 'from-file', quotaBytes: 10 }));
    const s = loadSettings({
      file,
      env: {
        DEVSERVICE_PORT: '9002', DEVSERVICE_MOVED_ACCOUNT: 'a@b.test', DEVSERVICE_MOVED_TO: 'http://127.0.0.1:9003', DEVSERVICE_LOG: '0',
      },
    });
    assert.equal(s.port, 9002);
    assert.equal(s.clientId, 'from-file');
    assert.equal(s.quotaBytes, 10);
    assert.deepEqual(s.moved, { 'a@b.test': 'http://127.0.0.1:9003' });
    assert.equal(s.log, false);

    const refused = [
      [{ nonsense: 1 }, {}, /unknown setting "nonsense"/],
      [{}, { DEVSERVICE_PORT: 'eighty' }, /DEVSERVICE_PORT must be a whole number/],
      [{}, { DEVSERVICE_AUTO_LOGIN: 'nobody@x.test' }, /autoLogin names an unknown account/],
      [{}, { DEVSERVICE_MOVED_ACCOUNT: 'a@b.test' }, /needs DEVSERVICE_MOVED_TO/],
    ];
    for (const [content, env, error] of refused) {
      fs.writeFileSync(file, JSON.stringify(content));
      assert.throws(() => loadSettings({ file, env }), error);
    }
  } finally {
    fs.rmSync(dir, { recursive: true });
  }
});
