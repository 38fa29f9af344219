// Records what the page put in front of the user, for the tests that look
// at how one screen gives way to the next: the headings drawn in each frame
// (a change of them is kept, not every frame), and every animation started,
// named by the heading of the screen it moves.
(() => {
  const seen = { frames: [], slides: [] };
  const heading = (el) => el.querySelector?.("h1")?.textContent ?? "";
  const animate = Element.prototype.animate;
  Element.prototype.animate = function (...args) {
    seen.slides.push(heading(this));
    return animate.apply(this, args);
  };
  const look = () => {
    const drawn = [...document.querySelectorAll("h1")]
      .filter((h) => h.checkVisibility({ visibilityProperty: true, opacityProperty: true }))
      .map((h) => h.textContent);
    if (drawn.join("\n") !== (seen.frames.at(-1) ?? []).join("\n")) seen.frames.push(drawn);
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
  window.__seen = seen;
})();
