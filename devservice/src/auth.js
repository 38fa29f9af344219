// Checks the bearer access token of an API call against the authorization
// server's own token records.
import { bearerToken, sendError } from './http_util.js';
import { sameResource } from './provider.js';

// Returns the account on success; otherwise answers the request and returns undefined.
export function authenticator({ provider, accounts, settings }) {
  return async (req, res, requiredScope) => {
    const refuse = (status, error, detail) => {
      sendError(res, status, status === 401 ? 'Unauthorized' : 'Forbidden', detail, undefined, {
        'WWW-Authenticate': `Bearer realm="${settings.baseUrl}", error="${error}"`,
      });
      return undefined;
    };
    const value = bearerToken(req);
    if (!value) return refuse(401, 'invalid_request', 'missing bearer token');
    const token = await provider.AccessToken.find(value);
    if (!token || token.isExpired) return refuse(401, 'invalid_token', 'invalid or expired token');
    const audiences = [token.aud].flat();
    if (token.clientId !== settings.clientId || !audiences.some((a) => sameResource(a, settings.baseUrl))) {
      return refuse(401, 'invalid_token', 'token not issued for this service');
    }
    if (requiredScope && !token.scopes.has(requiredScope)) {
      return refuse(403, 'insufficient_scope', `scope ${requiredScope} required`);
    }
    const account = accounts.get(token.accountId);
    if (!account) return refuse(401, 'invalid_token', 'unknown account');
    return account;
  };
}
