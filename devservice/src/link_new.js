// "/api/link/new": one multipart/form-data POST with a "recipientCount" field
// and one file part per document. The body is read as a stream: each part is
// written to the data folder as it arrives and never held whole in memory.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { Transform } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import busboy from 'busboy';
import { counters, sparedCarbon } from './figures.js';
import { errorDto, sendError, sendJson } from './http_util.js';
import { API_SCOPE } from './provider.js';

// A document's key names its file on disk, so it is kept to a safe alphabet.
const KEY = /^[A-Za-z0-9_.-]{1,64}$/;

class BodyFault extends Error {
  constructor(status, cls, detail) {
    super(detail);
    this.dto = errorDto(status, cls, detail);
  }
}

// Counts the bytes of the body and, in the slow mode, lets them through at a
// fixed rate (the reader upstream then waits: that is what the client feels).
class Meter extends Transform {
  constructor(bytesPerSecond) {
    super();
    this.rate = bytesPerSecond;
    this.count = 0;
    this.paced = 0;
    this.started = Date.now();
    // Set by a traced request: called with the count after each chunk.
    this.onBytes = null;
  }

  _transform(chunk, _enc, done) {
    this.count += chunk.length;
    if (this.onBytes) this.onBytes(this.count);
    if (!this.rate) {
      done(null, chunk);
      return;
    }
    const piece = Math.max(1, Math.floor(this.rate / 20));
    const pass = async () => {
      for (let off = 0; off < chunk.length && !this.destroyed; off += piece) {
        const part = chunk.subarray(off, off + piece);
        this.paced += part.length;
        const wait = this.started + (this.paced * 1000) / this.rate - Date.now();
        if (wait > 0) await new Promise((r) => { setTimeout(r, wait); });
        this.push(part);
      }
    };
    pass().then(() => done(), done);
  }
}

class DocumentSink extends Transform {
  constructor(doc) {
    super();
    this.doc = doc;
    this.hash = crypto.createHash('sha256');
  }

  _transform(chunk, _enc, done) {
    this.doc.size += chunk.length;
    this.hash.update(chunk);
    done(null, chunk);
  }

  _flush(done) {
    this.doc.sha256 = this.hash.digest('hex');
    done();
  }
}

function parseRecipients(values) {
  if (values.length !== 1 || !/^-?\d+$/.test(values[0])) {
    throw new BodyFault(400, 'BadRequest', 'one whole-number recipientCount field is required');
  }
  const n = Number.parseInt(values[0], 10);
  if (n < 1) throw new BodyFault(400, 'BadRequest', 'recipientCount must be at least 1');
  return n;
}

async function receive(req, incoming, meter) {
  const documents = [];
  const recipients = [];
  const sources = [];
  const writes = [];
  let fault;
  let storeFailure;
  const fail = (f) => { fault ??= f; };

  const parser = busboy({
    headers: req.headers,
    preservePath: true, // a file name is kept whole, backslashes included
    defParamCharset: 'utf8',
    limits: { fields: 16, fieldSize: 64, parts: 10000, headerPairs: 16 },
  });
  parser.on('field', (name, value, info) => {
    if (info.valueTruncated) fail(new BodyFault(400, 'BadRequest', `field ${name} too long`));
    if (name === 'recipientCount') recipients.push(value);
  });
  parser.on('file', (key, stream, info) => {
    if (fault || !KEY.test(key) || documents.some((d) => d.key === key)) {
      if (!fault) fail(new BodyFault(400, 'BadRequest', `bad or repeated document key: ${key}`));
      stream.resume();
      return;
    }
    const doc = { key, filename: info.filename, size: 0, sha256: '' };
    documents.push(doc);
    sources.push(stream);
    const file = fs.createWriteStream(path.join(incoming.filesDir, key), { flags: 'wx' });
    writes.push(pipeline(stream, new DocumentSink(doc), file).catch((err) => {
      // Only a refusal of the file system (it names a system call) is ours;
      // the rest is the body's fault, reported by the parser below. When the
      // disk refuses, stop reading the body instead of waiting on it.
      if (!err.syscall) return;
      storeFailure ??= err;
      parser.destroy(err);
    }));
  });
  parser.on('partsLimit', () => fail(new BodyFault(400, 'BadRequest', 'too many parts')));
  parser.on('fieldsLimit', () => fail(new BodyFault(400, 'BadRequest', 'too many fields')));

  // The request is piped by hand, not through pipeline(): a refused body
  // must not destroy the request, whose connection still carries the answer;
  // the rest of the body is then read and dropped.
  const ended = pipeline(meter, parser);
  const abort = (err) => meter.destroy(err ?? new Error('request aborted'));
  req.on('aborted', abort);
  req.on('error', abort);
  req.pipe(meter);
  let bodyError;
  try {
    await ended;
  } catch (err) {
    bodyError = err;
    req.unpipe(meter);
    req.resume();
    for (const s of sources) s.destroy();
  } finally {
    req.off('aborted', abort);
    req.off('error', abort);
  }
  await Promise.all(writes);
  if (storeFailure) throw storeFailure;
  if (bodyError) {
    // busboy's own texts ("Unexpected end of form", "Malformed part header"...)
    throw new BodyFault(400, 'BadRequest', `malformed multipart body: ${bodyError.message}`);
  }
  if (fault) throw fault;
  return { documents, recipientCount: parseRecipients(recipients) };
}

// Epoch milliseconds with a fraction: comparable with the client's
// performance.timeOrigin + performance.now() on the same machine.
const epochMs = () => performance.timeOrigin + performance.now();

// When the request's bytes came and its answer went, appended as one JSON
// line once the answer is out (benchmarks read it; nothing else does).
function traceRequest(file, head, res, meter) {
  const trace = { head, firstByte: null, lastByte: null, answered: null, bytes: 0 };
  meter.onBytes = (count) => {
    const now = epochMs();
    trace.firstByte ??= now;
    trace.lastByte = now;
    trace.bytes = count;
  };
  res.once('finish', () => {
    trace.answered = epochMs();
    trace.status = res.statusCode;
    fs.appendFile(file, `${JSON.stringify(trace)}\n`, () => {});
  });
}

export function linkNewHandler({
  authenticate, settings, links, log,
}) {
  return async (req, res) => {
    const head = settings.traceFile ? epochMs() : 0;
    // An answer given before the body is read lets the client stop sending;
    // Node then reads and drops whatever body still comes.
    if (req.method !== 'POST') {
      sendError(res, 405, 'MethodNotAllowed', 'use POST', undefined, { Allow: 'POST' });
      return;
    }
    const account = await authenticate(req, res, API_SCOPE);
    if (!account) return;
    const movedTo = settings.moved[account.email];
    if (movedTo) {
      sendError(res, 303, 'AccountMoved', `account moved to ${movedTo}`, 'See Other', { Location: movedTo });
      return;
    }
    if (!/^multipart\/form-data\s*;.*boundary=/i.test(req.headers['content-type'] ?? '')) {
      sendError(res, 415, 'UnsupportedMediaType', 'multipart/form-data with a boundary expected');
      return;
    }
    const lengthText = req.headers['content-length'];
    if (req.headers['transfer-encoding'] !== undefined || lengthText === undefined) {
      sendError(res, 411, 'LengthRequired', 'a Content-Length is required');
      return;
    }
    const declared = Number(lengthText);
    if (declared > settings.quotaBytes) {
      sendError(res, 413, 'PayloadTooLarge',
        'Quota de stockage dépassé', 'Payload Too Large');
      log(`link refused: ${declared} bytes over the quota of ${settings.quotaBytes}`);
      return;
    }

    if (req.continuePending) res.writeContinue();
    const incoming = links.begin();
    const meter = new Meter(settings.uploadBytesPerSecond);
    if (settings.traceFile) traceRequest(settings.traceFile, head, res, meter);
    // Once an answer is out, Node no longer reports the end of the
    // connection to this request: end the body stream here, which removes
    // the upload (and closes the connection, as the answer says).
    const onIdle = () => {
      const stop = () => meter.destroy(new Error('no body bytes for too long'));
      if (res.headersSent) {
        stop();
        return;
      }
      res.once('finish', stop);
      sendError(res, 408, 'RequestTimeout', 'no body bytes for too long', undefined, { Connection: 'close' });
    };
    // On the request, not the socket: Node destroys a timed-out socket
    // unless the request (or the answer) listens for it.
    req.setTimeout(settings.uploadIdleTimeoutMs, onIdle);
    let result;
    try {
      result = await receive(req, incoming, meter);
      if (meter.count !== declared) {
        throw new BodyFault(400, 'LengthMismatch', `received ${meter.count} bytes, Content-Length said ${declared}`);
      }
      if (!result.documents.length) throw new BodyFault(400, 'BadRequest', 'at least one document is required');
    } catch (err) {
      await links.discard(incoming);
      // A body cut short with the connection closed: the parser's own
      // error answer (server.js) has already gone out, or nobody listens.
      if (res.headersSent || !req.socket.writable) return;
      const dto = err.dto ?? errorDto(500, 'InternalError', 'could not store the documents');
      if (!err.dto) console.error('devservice: link upload failed:', err);
      sendJson(res, dto.status, dto);
      return;
    } finally {
      req.socket.setTimeout(0);
      req.off('timeout', onIdle);
    }

    const totalBytes = result.documents.reduce((sum, d) => sum + d.size, 0);
    const spared = sparedCarbon(totalBytes, result.recipientCount);
    const url = `${settings.baseUrl}/l/${incoming.id}`;
    const record = {
      id: incoming.id,
      url,
      account: account.email,
      recipientCount: result.recipientCount,
      createdAt: new Date().toISOString(),
      totalBytes,
      sparedCarbon: spared,
      documents: result.documents.map((d) => ({ ...d, file: `files/${d.key}` })),
    };
    await links.commit(incoming, record);
    log(`link ${record.id}: ${record.documents.length} document(s), ${totalBytes} bytes`);
    const count = record.documents.length;
    sendJson(res, 200, {
      url,
      text: `Bonjour, je vous transmets ${count === 1 ? 'un document' : `${count} documents`} avec ormel.vik : ${url}`,
      userCarbon: links.totalSpared(account.email),
      sparedCarbon: spared,
      counters: counters(spared),
    });
  };
}
