// "/api/link/new": the streamed multipart upload, its checks and its answer.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { counters, sparedCarbon } from '../src/figures.js';
import { linkBody, rawPost, sendPieces } from './multipart.js';
import { signIn, startTestService } from './support.js';

const ACCOUNT = 'demo@ormelvik.test';
const newBoundary = () => crypto.randomBytes(30).toString('hex');

function headersFor(token, boundary, length) {
  return {
    Authorization: `Bearer ${token}`,
    'Content-Type': `multipart/form-data; boundary=${boundary}`,
    'Content-Length': length,
  };
}

function linkFolders(service) {
  const root = path.join(service.dataDir, 'links');
  return fs.readdirSync(root);
}

async function waitFor(predicate, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => { setTimeout(r, 20); });
  }
}

describe('link creation', () => {
  let service;
  let token;
  before(async () => {
    service = await startTestService({ autoLogin: ACCOUNT, quotaBytes: 8 * 1024 * 1024 });
    token = (await signIn(service)).access_token;
  });
  after(() => service.stop());

  const url = () => `${service.baseUrl}/api/link/new`;

  test('documents are stored byte for byte while the body streams in', async () => {
    const documents = [
      { key: 'file1', filename: 'devis "final" – été\\2024.pdf', content: crypto.randomBytes(3 * 1024 * 1024 + 17) },
      { key: 'file2', filename: 'notes.txt', content: Buffer.from('deux lignes\r\n--pas une limite\r\n') },
    ];
    const boundary = newBoundary();
    const { pieces, length } = linkBody(boundary, 3, documents);
    const incomingFile = () => {
      const dir = linkFolders(service).find((n) => n.startsWith('.incoming-'));
      const file = dir && path.join(service.dataDir, 'links', dir, 'files', 'file1');
      return file && fs.existsSync(file) ? fs.statSync(file).size : 0;
    };

    const answer = await rawPost(url(), headersFor(token, boundary, length), async (write) => {
      // Head, field and the first MiB of file1; then wait until that MiB is
      // on disk (less what the parser may hold back to look for a boundary).
      const firstMiB = 1024 * 1024;
      const [field, head1, content1, ...rest] = pieces;
      await sendPieces([field, head1, content1.subarray(0, firstMiB)])(write);
      await waitFor(() => incomingFile() >= firstMiB - 200, 'the first MiB on disk');
      await sendPieces([content1.subarray(firstMiB), ...rest])(write);
    });

    assert.equal(answer.status, 200, answer.text);
    const link = answer.json();
    assert.deepEqual(Object.keys(link), ['url', 'text', 'userCarbon', 'sparedCarbon', 'counters']);
    assert.match(link.url, new RegExp(`^${service.baseUrl}/l/[A-Za-z0-9_-]+$`));
    assert.ok(link.text.endsWith(link.url), link.text);
    const total = documents.reduce((n, d) => n + d.content.length, 0);
    assert.equal(link.sparedCarbon, sparedCarbon(total, 3));
    assert.ok(link.sparedCarbon > 0);
    assert.deepEqual(link.counters, counters(link.sparedCarbon));

    const id = link.url.split('/').pop();
    const folder = path.join(service.dataDir, 'links', id);
    const record = JSON.parse(fs.readFileSync(path.join(folder, 'link.json'), 'utf8'));
    assert.equal(record.account, ACCOUNT);
    assert.equal(record.recipientCount, 3);
    for (const [i, d] of documents.entries()) {
      assert.equal(record.documents[i].filename, d.filename);
      assert.equal(record.documents[i].size, d.content.length);
      assert.ok(fs.readFileSync(path.join(folder, record.documents[i].file)).equals(d.content), d.filename);
    }

    // The cumulated figure adds this account's links. (This one is sent the
    // way the client sends it for a base URL typed with a trailing "/".)
    const b2 = newBoundary();
    const { pieces: p2, length: l2 } = linkBody(b2, 1, [documents[1]]);
    const second = await rawPost(`${service.baseUrl}//api/link/new`, headersFor(token, b2, l2), sendPieces(p2));
    assert.equal(second.status, 200, second.text);
    const expected = Math.round((link.sparedCarbon + second.json().sparedCarbon) * 100) / 100;
    assert.equal(second.json().userCarbon, expected);
  });

  // What is left behind by refused uploads: nothing.
  const assertNothingKept = (before, what) => {
    assert.deepEqual(linkFolders(service).sort(), before.sort(), what);
  };

  test('a body that disagrees with its Content-Length is refused with 400', async () => {
    const doc = { key: 'file1', filename: 'a.pdf', content: crypto.randomBytes(200000) };
    const cases = [
      // The client stops early and closes its side.
      { name: 'shorter', extra: 0, cut: 100000, halfClose: true, cls: 'LengthMismatch' },
      // The declared end falls inside the document: the closing boundary never comes.
      { name: 'longer', extra: -50000, cut: 0, halfClose: false, cls: 'BadRequest' },
    ];
    for (const c of cases) {
      const before = linkFolders(service);
      const boundary = newBoundary();
      const { pieces, length } = linkBody(boundary, 1, [doc]);
      const whole = Buffer.concat(pieces);
      const sent = c.cut ? whole.subarray(0, whole.length - c.cut) : whole;
      const answer = await rawPost(url(), headersFor(token, boundary, length + c.extra), sendPieces([sent]), { halfClose: c.halfClose });
      assert.equal(answer.status, 400, `${c.name}: ${answer.text}`);
      assert.deepEqual(Object.keys(answer.json()), ['status', 'class', 'detail', 'title'], c.name);
      assert.equal(answer.json().status, 400, c.name);
      assert.equal(answer.json().class, c.cls, `${c.name}: ${answer.text}`);
      await waitFor(() => linkFolders(service).length === before.length, `${c.name}: partial upload removed`);
      assertNothingKept(before, c.name);
    }
  });

  test('an upload the client abandons halfway leaves nothing behind', async () => {
    const before = linkFolders(service);
    const boundary = newBoundary();
    const { pieces, length } = linkBody(boundary, 1, [{ key: 'file1', filename: 'annulé.bin', content: crypto.randomBytes(1 << 20) }]);
    const half = Buffer.concat(pieces).subarray(0, length / 2);
    await rawPost(url(), headersFor(token, boundary, length), async (write) => {
      await sendPieces([half])(write);
      await waitFor(() => linkFolders(service).length > before.length, 'the upload under way');
    }, { abandon: true });
    await waitFor(() => linkFolders(service).length === before.length, 'the abandoned upload removed');
    assertNothingKept(before, 'abandoned');
  });

  test('a body over the quota gets 413 before any of it is sent', async () => {
    const before = linkFolders(service);
    const answer = await rawPost(url(), headersFor(token, newBoundary(), service.settings.quotaBytes + 1), async () => {});
    assert.equal(answer.status, 413);
    assert.deepEqual(answer.json(), {
      status: 413, class: 'PayloadTooLarge', detail: 'Quota de stockage dépassé', title: 'Payload Too Large',
    });
    assertNothingKept(before, '413');
  });

  test('with "Expect: 100-continue" the body is asked for only once the request passed its checks', async () => {
    const doc = { key: 'file1', filename: 'attendu.bin', content: crypto.randomBytes(300000) };
    const boundary = newBoundary();
    const { pieces, length } = linkBody(boundary, 2, [doc]);
    const accepted = await rawPost(url(), { ...headersFor(token, boundary, length), Expect: '100-continue' },
      async (write, continued) => {
        await continued;
        await sendPieces(pieces)(write);
      });
    assert.equal(accepted.status, 200, accepted.text);
    assert.deepEqual(accepted.interim, [100]);

    const cases = [
      { name: 'over the quota', status: 413, headers: headersFor(token, boundary, service.settings.quotaBytes + 1) },
      { name: 'no token', status: 401, headers: { ...headersFor(token, boundary, length), Authorization: 'Bearer x' } },
    ];
    for (const c of cases) {
      const refused = await rawPost(url(), { ...c.headers, Expect: '100-continue' }, async () => {});
      assert.equal(refused.status, c.status, c.name);
      assert.deepEqual(refused.interim, [], `${c.name}: asked for a body it refuses`);
    }
  });

  test('malformed requests get an error record and store nothing', async () => {
    const doc = (key, filename = 'x.bin') => ({ key, filename, content: Buffer.from('abc') });
    const cases = [
      { name: 'no token', status: 401, headers: { Authorization: 'Bearer nope' } },
      { name: 'no length', status: 411, headers: { 'Content-Length': undefined, 'Transfer-Encoding': 'chunked' }, chunked: true },
      { name: 'not multipart', status: 415, headers: { 'Content-Type': 'application/json' } },
      { name: 'no recipient count', status: 400, recipients: null, docs: [doc('file1')] },
      { name: 'zero recipients', status: 400, recipients: 0, docs: [doc('file1')] },
      { name: 'recipients not a number', status: 400, recipients: 'deux', docs: [doc('file1')] },
      { name: 'no document', status: 400, docs: [] },
      { name: 'same key twice', status: 400, docs: [doc('file1'), doc('file1')] },
      { name: 'key with a slash', status: 400, docs: [doc('../file1')] },
      // refused at its first part while a large document is still to come
      {
        name: 'broken part header', status: 400, docs: [doc('file1'), { key: 'file2', filename: 'big', content: crypto.randomBytes(4 * 1024 * 1024) }], broken: true,
      },
    ];
    for (const c of cases) {
      const before = linkFolders(service);
      const boundary = newBoundary();
      const docs = c.docs ?? [doc('file1')];
      let { pieces } = linkBody(boundary, c.recipients ?? 1, docs);
      if (c.recipients === null) {
        // drop the recipientCount part: start at the first document's delimiter, without its CRLF
        pieces = [pieces[1].subarray(2), ...pieces.slice(2)];
      }
      if (c.broken) pieces[1] = Buffer.from(pieces[1].toString('latin1').replace('Content-Type:', 'Content-Type'), 'latin1');
      const length = pieces.reduce((n, p) => n + p.length, 0);
      const headers = { ...headersFor(token, boundary, length), ...c.headers };
      for (const [k, v] of Object.entries(headers)) if (v === undefined) delete headers[k];
      const body = Buffer.concat(pieces);
      const send = c.chunked
        ? async (write) => { await write(`${body.length.toString(16)}\r\n`); await write(body); await write('\r\n0\r\n\r\n'); }
        : sendPieces([body]);
      const answer = await rawPost(url(), headers, send);
      assert.equal(answer.status, c.status, `${c.name}: ${answer.text}`);
      assert.equal(answer.json().status, c.status, c.name);
      await waitFor(() => linkFolders(service).length === before.length, `${c.name}: nothing kept`);
      assertNothingKept(before, c.name);
    }
  });
});

test('a moved account is sent to its new base URL', async () => {
  const moved = await startTestService({ autoLogin: ACCOUNT, moved: { [ACCOUNT]: 'http://127.0.0.1:9' } });
  try {
    const token = (await signIn(moved)).access_token;
    const boundary = newBoundary();
    const { pieces, length } = linkBody(boundary, 1, [{ key: 'file1', filename: 'a', content: Buffer.from('a') }]);
    const answer = await rawPost(`${moved.baseUrl}/api/link/new`, headersFor(token, boundary, length), sendPieces(pieces));
    assert.equal(answer.status, 303);
    assert.equal(answer.headers.location, 'http://127.0.0.1:9');
    assert.equal(answer.json().class, 'AccountMoved');
  } finally {
    await moved.stop();
  }
});

test('the slow mode holds the upload to its rate', async () => {
  const rate = 64 * 1024;
  const slow = await startTestService({ autoLogin: ACCOUNT, uploadBytesPerSecond: rate });
  try {
    const token = (await signIn(slow)).access_token;
    const boundary = newBoundary();
    const content = crypto.randomBytes(2 * rate);
    const { pieces, length } = linkBody(boundary, 1, [{ key: 'file1', filename: 'slow.bin', content }]);
    const started = process.hrtime.bigint();
    const answer = await rawPost(`${slow.baseUrl}/api/link/new`, headersFor(token, boundary, length), sendPieces(pieces));
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    assert.equal(answer.status, 200, answer.text);
    // A lower bound only: a busy machine makes it slower, never faster.
    assert.ok(seconds >= (length / rate) * 0.9, `took ${seconds} s`);
  } finally {
    await slow.stop();
  }
});

test('a traced link request writes when its bytes came and its answer went', async () => {
  const traceFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-trace-')), 'trace.jsonl');
  const traced = await startTestService({ autoLogin: ACCOUNT, traceFile });
  try {
    const token = (await signIn(traced)).access_token;
    const boundary = newBoundary();
    const { pieces, length } = linkBody(boundary, 1, [{ key: 'file1', filename: 'a', content: crypto.randomBytes(300000) }]);
    const before = performance.timeOrigin + performance.now();
    const answer = await rawPost(`${traced.baseUrl}/api/link/new`, headersFor(token, boundary, length), sendPieces(pieces));
    const after = performance.timeOrigin + performance.now();
    assert.equal(answer.status, 200, answer.text);
    await waitFor(() => fs.existsSync(traceFile) && fs.readFileSync(traceFile, 'utf8').endsWith('\n'), 'the trace line');
    const lines = fs.readFileSync(traceFile, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(lines.length, 1);
    const [t] = lines;
    assert.equal(t.bytes, length);
    assert.equal(t.status, 200);
    // On the client's clock, in the order the request went.
    const times = [before, t.head, t.firstByte, t.lastByte, t.answered, after];
    assert.deepEqual([...times].sort((a, b) => a - b), times);
  } finally {
    await traced.stop();
    fs.rmSync(path.dirname(traceFile), { recursive: true, force: true });
  }
});

test('an upload that stalls ends with 408 and leaves nothing behind', async () => {
  const stalled = await startTestService({ autoLogin: ACCOUNT, uploadIdleTimeoutMs: 300 });
  try {
    const token = (await signIn(stalled)).access_token;
    const boundary = newBoundary();
    const { pieces, length } = linkBody(boundary, 1, [{ key: 'file1', filename: 'a', content: crypto.randomBytes(4096) }]);
    const half = Buffer.concat(pieces).subarray(0, 2000);
    const answer = await rawPost(`${stalled.baseUrl}/api/link/new`, headersFor(token, boundary, length), sendPieces([half]));
    assert.equal(answer.status, 408);
    assert.equal(answer.json().class, 'RequestTimeout');
    await waitFor(() => linkFolders(stalled).length === 0, 'the partial upload removed');
  } finally {
    await stalled.stop();
  }
});
