// One instance of the stand-in service: an HTTP server on 127.0.0.1 with the
// authorization server and the API behind one router.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { Accounts } from './accounts.js';
import { authenticator } from './auth.js';
import { rawErrorResponse, sendError, sendHtml } from './http_util.js';
import { interactionHandler } from './interaction.js';
import { linkNewHandler } from './link_new.js';
import { LinkStore } from './links.js';
import { meHandler } from './me.js';
import { renderErrorPage } from './pages.js';
import { createProvider } from './provider.js';
import { logoHandler, manifestHandler, pageHandler } from './static.js';
import { TokenStore } from './token_store.js';

function mergeSlashes(target) {
  const q = target.indexOf('?');
  const path = q < 0 ? target : target.slice(0, q);
  return path.replace(/\/{2,}/g, '/') + (q < 0 ? '' : target.slice(q));
}

function routes(settings) {
  const log = settings.log ? (line) => console.log(`devservice: ${line}`) : () => {};
  const accounts = new Accounts(settings.accounts);
  const store = new TokenStore(path.join(settings.dataDir, 'oidc-store.json'));
  const provider = createProvider(settings, accounts, store);
  const links = new LinkStore(settings.dataDir);
  const authenticate = authenticator({ provider, accounts, settings });
  const context = {
    provider, accounts, settings, links, authenticate, log,
  };
  const oauth = provider.callback();
  const interaction = interactionHandler(context);
  const me = meHandler(context);
  const linkNew = linkNewHandler(context);
  const logo = logoHandler();
  const manifest = manifestHandler(settings);
  const pages = pageHandler(context);

  return async (req, res) => {
    // Clients join base URLs and paths by plain concatenation, so "//" happens;
    // it names the same resource, as behind most front servers. (Merged before
    // parsing: "//oauth2/auth" would read as a host name.)
    req.url = mergeSlashes(req.url);
    const { pathname } = new URL(req.url, 'http://host');
    // Never the query: it carries codes and states.
    res.on('finish', () => log(`${req.method} ${pathname} ${res.statusCode}`));

    try {
      if (pathname.startsWith('/oauth2/') || pathname.startsWith('/.well-known/')) {
        await oauth(req, res);
      } else if (pathname.startsWith('/interaction/')) {
        await interaction(req, res, pathname);
      } else if (pathname === '/api/auth/me') {
        await me(req, res);
      } else if (pathname === '/api/link/new') {
        await linkNew(req, res);
      } else if (pathname.startsWith('/public/') && ['GET', 'HEAD'].includes(req.method)) {
        logo(req, res, pathname.slice('/public/'.length));
      } else if (pathname === '/repo.json' && ['GET', 'HEAD'].includes(req.method)) {
        manifest(req, res);
      } else if (!(['GET', 'HEAD'].includes(req.method) && pages(req, res, pathname))) {
        sendError(res, 404, 'NotFound', `no route for ${req.method} ${pathname}`);
      }
    } catch (err) {
      if (res.headersSent || !res.writable) {
        res.destroy();
        return;
      }
      if (err instanceof URIError) {
        sendError(res, 400, 'BadRequest', 'malformed address');
      } else if (err.name === 'SessionNotFound' || err.statusCode === 400) {
        // an interaction whose cookie is gone or expired
        sendHtml(res, 400, renderErrorPage({ error: err.error ?? 'invalid_request', error_description: err.error_description }));
      } else {
        console.error('devservice: request failed:', err);
        sendError(res, 500, 'InternalError', 'internal error');
      }
    }
  };
}

// Starts one instance. Resolves with { baseUrl, port, server, close() }.
export async function startService(settings) {
  fs.mkdirSync(settings.dataDir, { recursive: true, mode: 0o700 });
  let handle = (req, res) => sendError(res, 503, 'Unavailable', 'starting');
  const server = http.createServer((req, res) => handle(req, res));
  // "Expect: 100-continue" (curl sends it before large bodies): the link
  // handler says "continue" only once the request passed its checks, so a
  // refused upload is never sent at all. Everything else continues at once.
  server.on('checkContinue', (req, res) => {
    if (new URL(mergeSlashes(req.url), 'http://host').pathname === '/api/link/new') {
      req.continuePending = true;
    } else {
      res.writeContinue();
    }
    handle(req, res);
  });
  // Uploads may take long; the idle limit of the upload handler bounds them instead.
  server.requestTimeout = 0;
  server.headersTimeout = 30000;
  // The parser gives up on a body shorter than its Content-Length (client
  // closed its side) and on bytes after the declared end: answer with the
  // service's error record rather than Node's bare 400.
  server.on('clientError', (err, socket) => {
    if (socket.writable && !socket._httpMessage?.headersSent) {
      const short = err.code === 'HPE_INVALID_EOF_STATE';
      socket.end(short
        ? rawErrorResponse(400, 'LengthMismatch', 'body ended before its Content-Length')
        : rawErrorResponse(400, 'BadRequest', `malformed request (${err.code ?? err.message})`));
    } else {
      socket.destroy();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(settings.port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  const { port } = server.address();
  settings.port = port;
  if (!settings.baseUrl) settings.baseUrl = `http://127.0.0.1:${port}`;
  try {
    handle = routes(settings);
  } catch (err) {
    server.close();
    throw err;
  }
  const close = () => new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections();
  });
  return {
    baseUrl: settings.baseUrl, port, server, close,
  };
}
