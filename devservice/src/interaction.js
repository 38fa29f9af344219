// The sign-in step of the authorization flow: a form pre-filled with a demo
// account, or, with the autoLogin setting, no form at all. Consent is given
// without asking: the desktop client is the service's own.
import { renderLoginPage } from './pages.js';
import { readForm, sendHtml } from './http_util.js';

async function grantEverythingAsked(provider, details) {
  const { prompt: { details: missing }, params, session } = details;
  const grant = details.grantId
    ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
  if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
  if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
  for (const [indicator, scopes] of Object.entries(missing.missingResourceScopes ?? {})) {
    grant.addResourceScope(indicator, scopes.join(' '));
  }
  return grant.save();
}

// path: "/interaction/<uid>" or "/interaction/<uid>/login"
export function interactionHandler({ provider, accounts, settings }) {
  return async (req, res, pathname) => {
    const details = await provider.interactionDetails(req, res);
    const { uid, prompt } = details;

    if (prompt.name === 'consent') {
      const grantId = await grantEverythingAsked(provider, details);
      await provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
      return;
    }
    if (prompt.name !== 'login') {
      sendHtml(res, 400, 'unexpected prompt');
      return;
    }

    if (settings.autoLogin) {
      await provider.interactionFinished(req, res, { login: { accountId: settings.autoLogin } },
        { mergeWithLastSubmission: false });
      return;
    }

    const firstEmail = accounts.list()[0].email;
    if (req.method === 'POST' && pathname === `/interaction/${uid}/login`) {
      const form = await readForm(req);
      const email = (form.get('email') ?? '').trim();
      const account = accounts.check(email, form.get('password'));
      if (!account) {
        sendHtml(res, 200, renderLoginPage({
          uid, accounts: accounts.list(), email, error: 'Adresse e-mail ou mot de passe incorrect.',
        }));
        return;
      }
      await provider.interactionFinished(req, res, { login: { accountId: account.email } },
        { mergeWithLastSubmission: false });
      return;
    }
    sendHtml(res, 200, renderLoginPage({ uid, accounts: accounts.list(), email: firstEmail }));
  };
}
