import { STATUS_CODES } from 'node:http';

export function sendJson(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
    ...headers,
  });
  res.end(body);
}

export function sendHtml(res, status, html, headers = {}) {
  const body = Buffer.from(html);
  res.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
    ...headers,
  });
  res.end(body);
}

// The service's error answer: status, class, detail, title, in this order.
export function errorDto(status, cls, detail, title = STATUS_CODES[status] ?? 'Error') {
  return { status, class: cls, detail, title };
}

export function sendError(res, status, cls, detail, title, headers = {}) {
  sendJson(res, status, errorDto(status, cls, detail, title), headers);
}

// The same answer written straight to a socket whose HTTP parser gave up
// (a body shorter than its Content-Length, bytes past it).
export function rawErrorResponse(status, cls, detail) {
  const body = JSON.stringify(errorDto(status, cls, detail));
  return `HTTP/1.1 ${status} ${STATUS_CODES[status]}\r\n`
    + 'Content-Type: application/json; charset=utf-8\r\n'
    + `Content-Length: ${Buffer.byteLength(body)}\r\n`
    + 'Connection: close\r\n\r\n'
    + body;
}

export function bearerToken(req) {
  const m = /^Bearer\s+(\S+)\s*$/i.exec(req.headers.authorization ?? '');
  return m ? m[1] : undefined;
}

// Reads a small url-encoded form; refuses more than `limit` bytes.
export async function readForm(req, limit = 16 * 1024) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) throw Object.assign(new Error('form too large'), { status: 413 });
    chunks.push(chunk);
  }
  return new URLSearchParams(Buffer.concat(chunks).toString('utf8'));
}
