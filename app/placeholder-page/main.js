// Stands in for the page until the real one is compiled in: shows that the
// window, the page scheme and the bridge work.
window.backend.model.Config.GetVersion()
  .then((v) => { document.getElementById('version').textContent = v; })
  .catch((e) => console.error(e));
