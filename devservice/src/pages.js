// The few HTML pages a person sees in the browser: the sign-in form, the
// authorization server's error page, the home page and a link's page.
// Every value placed in a page goes through escapeHtml.

export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

const STYLE = `
  body { font-family: sans-serif; background: #f3f4f6; color: #111827; margin: 0; }
  main { max-width: 26rem; margin: 3rem auto; background: #fff; border-radius: 1rem;
         padding: 2rem; box-shadow: 0 1px 3px rgba(0,0,0,.15); }
  h1 { font-size: 1.25rem; margin-top: 0; }
  .brand span { color: #017f57; }
  label { display: block; margin: 1rem 0 .25rem; }
  input { width: 100%; box-sizing: border-box; padding: .5rem 1rem; border-radius: .25rem;
          border: 1px solid #e5e7eb; background: #f3f4f6; }
  button { margin-top: 1.5rem; width: 100%; padding: .75rem; border: 0; border-radius: 999px;
           background: #00a069; color: #fff; font-weight: bold; cursor: pointer; }
  .error { color: #b91c1c; }
  .muted { color: #6b7280; font-size: .875rem; }
  ul { padding-left: 1.25rem; }
`;

function page(title, body) {
  return `<!DOCTYPE html>
<html lang="fr"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title><style>${STYLE}</style></head>
<body><main>${body}</main></body></html>`;
}

export function renderLoginPage({ uid, accounts, email, error }) {
  const options = accounts.map((a) => `<li><code>${escapeHtml(a.email)}</code> — ${escapeHtml(a.organization.name)}</li>`).join('');
  return page('Connexion — ormel.vik', `
<h1 class="brand">ormel<span>.</span>vik — connexion</h1>
<p class="muted">Service de démonstration. Comptes disponibles (mot de passe : <code>demo</code>) :</p>
<ul class="muted">${options}</ul>
${error ? `<p class="error">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/interaction/${escapeHtml(uid)}/login" autocomplete="off">
  <label for="email">Adresse e-mail</label>
  <input id="email" name="email" type="email" required value="${escapeHtml(email)}">
  <label for="password">Mot de passe</label>
  <input id="password" name="password" type="password" required value="demo">
  <button type="submit">Se connecter</button>
</form>`);
}

export function renderErrorPage(out) {
  return page('Erreur — ormel.vik', `
<h1>Une erreur est survenue.</h1>
<p class="error">${escapeHtml(out?.error)}</p>
<p class="muted">${escapeHtml(out?.error_description)}</p>`);
}

export function renderHomePage({ baseUrl, links }) {
  const rows = links.map((l) => `<li><a href="${escapeHtml(l.url)}">${escapeHtml(l.url)}</a> — ${escapeHtml(l.account)}, ${l.documents.length} document(s)</li>`).join('');
  return page('ormel.vik — service de démonstration', `
<h1 class="brand">ormel<span>.</span>vik</h1>
<p>Service de démonstration sur <code>${escapeHtml(baseUrl)}</code>.</p>
<h2>Liens créés</h2>
${rows ? `<ul>${rows}</ul>` : '<p class="muted">Aucun lien pour le moment.</p>'}`);
}

export function renderLinkPage(link) {
  const rows = link.documents.map((d, i) => `<li><a href="/l/${escapeHtml(link.id)}/${i + 1}">${escapeHtml(d.filename)}</a> <span class="muted">(${d.size} octets)</span></li>`).join('');
  return page('Documents partagés — ormel.vik', `
<h1 class="brand">ormel<span>.</span>vik</h1>
<p>${escapeHtml(link.account)} vous a transmis :</p>
<ul>${rows}</ul>`);
}

export function renderDownloadPage(name) {
  return page('Téléchargement — ormel.vik', `
<h1 class="brand">ormel<span>.</span>vik</h1>
<p>Téléchargement de <code>${escapeHtml(name)}</code> (page de démonstration).</p>`);
}
