// "/api/auth/me": the signed-in user with its organisation, or, for an
// account that moved to another instance, 303 with that instance's base URL.
import { userRecord } from './accounts.js';
import { sendError, sendJson } from './http_util.js';

export function meHandler({ authenticate, settings }) {
  return async (req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      sendError(res, 405, 'MethodNotAllowed', 'use GET', undefined, { Allow: 'GET' });
      return;
    }
    const account = await authenticate(req, res);
    if (!account) return;
    const movedTo = settings.moved[account.email];
    if (movedTo) {
      res.writeHead(303, { Location: movedTo, 'Content-Length': 0, 'Cache-Control': 'no-store' });
      res.end();
      return;
    }
    sendJson(res, 200, userRecord(account));
  };
}
