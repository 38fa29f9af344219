// The authorization server: authorization code + PKCE (S256) for one public
// client, refresh tokens with rotation, opaque access tokens for this
// instance's API (the resource named by the "audience" parameter).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import Provider, { errors, interactionPolicy } from 'oidc-provider';
import { renderErrorPage } from './pages.js';

export const API_SCOPE = 'ov:link:write';

function loadOrCreateJson(file, create) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  const value = create();
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(value), { mode: 0o600 });
  return value;
}

function signingKeys(dataDir) {
  return loadOrCreateJson(path.join(dataDir, 'jwks.json'), () => {
    const { privateKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const jwk = privateKey.export({ format: 'jwk' });
    return { keys: [{ ...jwk, kid: crypto.randomUUID(), use: 'sig', alg: 'ES256' }] };
  });
}

function cookieKeys(dataDir) {
  return loadOrCreateJson(path.join(dataDir, 'cookie-keys.json'),
    () => [crypto.randomBytes(32).toString('base64url')]);
}

// Both spellings of one origin name the same resource: the client joins
// URLs by plain concatenation and a typed address may end in "/".
export function sameResource(a, b) {
  return typeof a === 'string' && typeof b === 'string'
    && a.replace(/\/+$/, '') === b.replace(/\/+$/, '');
}

// Every sign-in shows the sign-in page (or runs the automatic sign-in), even
// when the browser still holds a session: the demo lets one pick another account.
function policy() {
  const prompts = interactionPolicy.base();
  const login = prompts.get('login');
  login.checks.add(new interactionPolicy.Check(
    'fresh_login',
    'each sign-in names its account',
    (ctx) => (ctx.oidc.result?.login ? interactionPolicy.Check.NO_NEED_TO_PROMPT
      : interactionPolicy.Check.REQUEST_PROMPT),
  ));
  return prompts;
}

export function createProvider(settings, accounts, store) {
  const { baseUrl } = settings;
  const configuration = {
    adapter: store.adapterClass(),
    clients: [{
      client_id: settings.clientId,
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      redirect_uris: settings.redirectUris,
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      id_token_signed_response_alg: 'ES256',
    }],
    jwks: signingKeys(settings.dataDir),
    cookies: { keys: cookieKeys(settings.dataDir) },
    scopes: ['openid', 'offline_access', 'email', 'profile'],
    claims: {
      openid: ['sub'],
      email: ['email', 'email_verified'],
      profile: ['name'],
    },
    // The desktop client sends these two beside the standard parameters.
    extraParams: ['audience', 'access_type'],
    pkce: { required: () => true },
    features: {
      devInteractions: { enabled: false },
      revocation: { enabled: true },
      resourceIndicators: {
        enabled: true,
        // The client names the API with "audience", never with "resource".
        async defaultResource(ctx) {
          const audience = ctx.oidc.params?.audience;
          if (audience !== undefined && !sameResource(audience, baseUrl)) {
            throw new errors.InvalidTarget('unknown audience');
          }
          return baseUrl;
        },
        async useGrantedResource() {
          return true;
        },
        async getResourceServerInfo(ctx, resourceIndicator) {
          if (!sameResource(resourceIndicator, baseUrl)) throw new errors.InvalidTarget();
          return {
            scope: API_SCOPE,
            audience: baseUrl,
            accessTokenTTL: settings.accessTokenTtl,
            accessTokenFormat: 'opaque',
          };
        },
      },
    },
    routes: {
      authorization: '/oauth2/auth',
      token: '/oauth2/token',
      jwks: '/oauth2/jwks',
      userinfo: '/oauth2/userinfo',
      end_session: '/oauth2/session/end',
      revocation: '/oauth2/revoke',
      code_verification: '/oauth2/device',
      device_authorization: '/oauth2/device/auth',
      introspection: '/oauth2/introspect',
      registration: '/oauth2/reg',
      pushed_authorization_request: '/oauth2/par',
      backchannel_authentication: '/oauth2/backchannel',
      challenge: '/oauth2/challenge',
    },
    interactions: {
      url: (ctx, interaction) => `/interaction/${interaction.uid}`,
      policy: policy(),
    },
    rotateRefreshToken: () => true,
    // The client asks for offline access with "offline_access" and
    // "access_type=offline" but never with prompt=consent, without which the
    // server drops "offline_access" (OpenID Connect's rule). The desktop
    // client is the service's own and always works offline: every sign-in
    // gets a refresh token, and no token ends with the browser's session.
    issueRefreshToken: (ctx, client) => client.grantTypeAllowed('refresh_token'),
    expiresWithSession: () => false,
    ttl: {
      AccessToken: settings.accessTokenTtl,
      AuthorizationCode: 60,
      IdToken: 3600,
      Interaction: 3600,
      Session: 3600,
      Grant: settings.refreshTokenTtl,
      RefreshToken: settings.refreshTokenTtl,
    },
    async findAccount(ctx, sub) {
      const account = accounts.get(sub);
      if (!account) return undefined;
      return {
        accountId: sub,
        async claims() {
          return {
            sub, email: account.email, email_verified: true, name: account.organization.name,
          };
        },
      };
    },
    async renderError(ctx, out) {
      ctx.type = 'html';
      ctx.body = renderErrorPage(out);
    },
  };
  const provider = new Provider(baseUrl, configuration);
  provider.on('server_error', (ctx, err) => console.error('devservice: authorization server error:', err));
  return provider;
}
