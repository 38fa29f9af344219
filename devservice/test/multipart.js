// The link request body exactly as the desktop client lays it out, and a raw
// HTTP/1.1 client that sends it piece by piece over a socket.
import net from 'node:net';

const CRLF = '\r\n';
const escapeName = (s) => s.replace(/\\/g, '\\\\').replace(/"/g, '\\"');

// documents: [{ key, filename, content: Buffer }]. Returns the pieces of the
// body in order (Buffers) and its total length.
export function linkBody(boundary, recipientCount, documents) {
  const pieces = [Buffer.from(`--${boundary}${CRLF}Content-Disposition: form-data; name="recipientCount"${CRLF}${CRLF}${recipientCount}`)];
  for (const d of documents) {
    pieces.push(Buffer.from(`${CRLF}--${boundary}${CRLF}Content-Disposition: form-data; name="${escapeName(d.key)}"; filename="${escapeName(d.filename)}"${CRLF}`
      + `Content-Type: application/octet-stream${CRLF}${CRLF}`));
    pieces.push(d.content);
  }
  pieces.push(Buffer.from(`${CRLF}--${boundary}--${CRLF}`));
  return { pieces, length: pieces.reduce((n, p) => n + p.length, 0) };
}

function parseResponse(raw) {
  const end = raw.indexOf('\r\n\r\n');
  if (end < 0) return undefined;
  const head = raw.subarray(0, end).toString('latin1').split('\r\n');
  const status = Number(head[0].split(' ')[1]);
  const headers = {};
  for (const line of head.slice(1)) {
    const i = line.indexOf(':');
    headers[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
  }
  const body = raw.subarray(end + 4);
  const length = headers['content-length'] === undefined ? undefined : Number(headers['content-length']);
  if (length !== undefined && body.length < length) return undefined;
  const text = body.subarray(0, length).toString('utf8');
  return {
    status, headers, text, json: () => JSON.parse(text),
  };
}

// Sends a POST head and then `send(write, continued)` (an async function that
// writes the body as it likes; `continued` resolves once the service said
// "100 Continue"). Resolves with the first final answer, which may come
// before the body is sent, its `interim` listing the 1xx statuses before it;
// then closes the connection. With `abandon`, resolves with null once `send`
// is done, closing the connection without waiting for an answer.
export function rawPost(url, headers, send, { halfClose = false, abandon = false, timeoutMs = 20000 } = {}) {
  const u = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(u.port), u.hostname);
    let raw = Buffer.alloc(0);
    let done = false;
    const interim = [];
    let onContinue;
    const continued = new Promise((r) => { onContinue = r; });
    const timer = setTimeout(() => finish(undefined, new Error(`no answer within ${timeoutMs} ms`)), timeoutMs);
    const finish = (value, err) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      socket.destroy();
      if (err) reject(err); else resolve(value && { ...value, interim });
    };
    const take = () => {
      for (;;) {
        const answer = parseResponse(raw);
        if (!answer) return undefined;
        if (answer.status >= 200) return answer;
        interim.push(answer.status);
        if (answer.status === 100) onContinue();
        raw = raw.subarray(raw.indexOf('\r\n\r\n') + 4);
      }
    };
    socket.on('data', (d) => {
      raw = Buffer.concat([raw, d]);
      const answer = take();
      if (answer) finish(answer);
    });
    socket.on('close', () => {
      const answer = take();
      finish(answer, answer ? undefined : new Error('closed without an answer'));
    });
    socket.on('error', (err) => {
      // The service may close while we still send; an answer already read wins.
      const answer = take();
      if (answer) finish(answer); else finish(undefined, err);
    });
    socket.on('connect', async () => {
      const head = [`POST ${u.pathname} HTTP/1.1`, `Host: ${u.host}`,
        ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`)].join(CRLF);
      socket.write(`${head}${CRLF}${CRLF}`);
      const write = (chunk) => new Promise((r) => {
        if (done || socket.destroyed) { r(false); return; }
        if (socket.write(chunk)) r(true); else socket.once('drain', () => r(true));
      });
      try {
        await send(write, continued);
        // abandon: drop the connection, as a cancelled client does
        if (abandon) finish(null);
        if (halfClose && !done) socket.end();
      } catch (err) {
        finish(undefined, err);
      }
    });
  });
}

// Sends all pieces, each in slices of at most `slice` bytes.
export function sendPieces(pieces, slice = 64 * 1024) {
  return async (write) => {
    for (const p of pieces) {
      for (let off = 0; off < p.length; off += slice) {
        if (!(await write(p.subarray(off, off + slice)))) return;
      }
    }
  };
}
