// The plain GET pages: organisation logos, the update manifest, the home
// page (the account dashboard the client opens), a link's page and its files.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sendError, sendHtml } from './http_util.js';
import {
  renderDownloadPage, renderHomePage, renderLinkPage,
} from './pages.js';

const publicDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'public');
const TYPES = { '.svg': 'image/svg+xml', '.png': 'image/png' };

// Only the files present at start are served, so no name can reach outside the folder.
export function logoHandler() {
  const logos = new Map();
  for (const name of fs.readdirSync(publicDir)) {
    const type = TYPES[path.extname(name)];
    if (type) logos.set(name, { type, body: fs.readFileSync(path.join(publicDir, name)) });
  }
  return (req, res, name) => {
    const logo = logos.get(name);
    if (!logo) {
      sendError(res, 404, 'NotFound', 'no such logo');
      return;
    }
    res.writeHead(200, {
      'Content-Type': logo.type, 'Content-Length': logo.body.length, 'Cache-Control': 'public, max-age=3600',
    });
    res.end(req.method === 'HEAD' ? undefined : logo.body);
  };
}

// The manifest file, when set, is read at each request so a test can change it
// while the instance runs.
export function manifestHandler(settings) {
  return (req, res) => {
    let text;
    try {
      text = settings.manifestFile
        ? fs.readFileSync(settings.manifestFile, 'utf8')
        : JSON.stringify(settings.manifest);
    } catch (err) {
      sendError(res, 500, 'InternalError', `manifest unreadable: ${err.code ?? err.message}`);
      return;
    }
    const body = Buffer.from(text.replaceAll('{baseUrl}', settings.baseUrl));
    res.writeHead(200, {
      'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length, 'Cache-Control': 'no-store',
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  };
}

export function pageHandler({ settings, links }) {
  return (req, res, pathname) => {
    if (pathname === '/') {
      sendHtml(res, 200, renderHomePage({ baseUrl: settings.baseUrl, links: links.list() }));
      return true;
    }
    if (pathname.startsWith('/download/')) {
      sendHtml(res, 200, renderDownloadPage(decodeURIComponent(pathname.slice('/download/'.length))));
      return true;
    }
    const m = /^\/l\/([A-Za-z0-9_-]+)(?:\/(\d+))?$/.exec(pathname);
    const link = m && links.get(m[1]);
    if (!link) return false;
    if (!m[2]) {
      sendHtml(res, 200, renderLinkPage(link));
      return true;
    }
    const index = Number(m[2]) - 1;
    const file = links.documentFile(link, index);
    if (!file) return false;
    const doc = link.documents[index];
    res.writeHead(200, {
      'Content-Type': 'application/octet-stream',
      'Content-Length': doc.size,
      'Content-Disposition': `attachment; filename*=UTF-8''${encodeURIComponent(doc.filename)}`,
    });
    if (req.method === 'HEAD') {
      res.end();
    } else {
      fs.createReadStream(file).on('error', () => res.destroy()).pipe(res);
    }
    return true;
  };
}
