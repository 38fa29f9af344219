// Contrast as WCAG 2 measures it, computed from the colours the page's
// stylesheet gives each element. Loaded into the page by the screen tests
// (and into Node by the unit test that checks the arithmetic), it defines
// globalThis.pageContrast.
(() => {
  // "rgb(1, 2, 3)", "rgba(1, 2, 3, 0.5)", "color(srgb 0.1 0.2 0.3 / 0.5)" or
  // "#rrggbb" to { r, g, b, a } with r, g, b from 0 to 255.
  function parse(text) {
    const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
    if (hex) return { r: parseInt(hex[1], 16), g: parseInt(hex[2], 16), b: parseInt(hex[3], 16), a: 1 };
    const rgb = /^rgba?\(([^)]*)\)$/.exec(text);
    if (rgb) {
      const [r, g, b, a = 1] = rgb[1]
        .split(/[\s,/]+/)
        .filter(Boolean)
        .map(Number);
      return { r, g, b, a };
    }
    const srgb = /^color\(srgb ([^)]*)\)$/.exec(text);
    if (srgb) {
      const [r, g, b, a = 1] = srgb[1]
        .split(/[\s/]+/)
        .filter(Boolean)
        .map(Number);
      return { r: r * 255, g: g * 255, b: b * 255, a };
    }
    return null;
  }

  function luminance({ r, g, b }) {
    const lin = (c) => {
      const s = c / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  }

  function ratio(a, b) {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  }

  // `top` laid over `under`, by its alpha.
  function over(top, under) {
    const mix = (t, u) => t * top.a + u * (1 - top.a);
    return { r: mix(top.r, under.r), g: mix(top.g, under.g), b: mix(top.b, under.b), a: 1 };
  }

  const WHITE = { r: 255, g: 255, b: 255, a: 1 };

  // Every colour that may stand behind `el`: its own and its ancestors'
  // backgrounds laid over each other; a gradient counts as each of its stops.
  function backgrounds(el) {
    const layers = [];
    for (let node = el; node instanceof Element; node = node.parentElement) {
      const style = getComputedStyle(node);
      const stops = (style.backgroundImage.match(/rgba?\([^)]*\)|color\(srgb [^)]*\)/g) || []).map(parse);
      if (stops.length > 0) {
        layers.push(stops);
        break;
      }
      const colour = parse(style.backgroundColor);
      if (colour && colour.a > 0) {
        layers.push([colour]);
        if (colour.a >= 1) break;
      }
    }
    let candidates = [WHITE];
    for (const layer of layers.reverse()) candidates = layer.flatMap((c) => candidates.map((u) => over(c, u)));
    return candidates;
  }

  function worst(fg, el) {
    return Math.min(...backgrounds(el).map((bg) => ratio(fg.a < 1 ? over(fg, bg) : fg, bg)));
  }

  function shown(el) {
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    // Text for screen readers only (1 px, clipped) is not seen.
    return box.width > 1 && box.height > 1 && style.visibility === "visible" && el.closest("[inert]") === null;
  }

  // WCAG's large text: 24 px, or 18.66 px in bold.
  function needFor(el) {
    const style = getComputedStyle(el);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    return large ? 3 : 4.5;
  }

  function describe(el) {
    const text = (
      el.getAttribute("aria-label") ||
      el.textContent ||
      el.getAttribute("data-shown") ||
      el.getAttribute("placeholder") ||
      el.tagName
    ).trim();
    return text.replace(/\s+/g, " ").slice(0, 40);
  }

  // What falls short under `root`: texts (4.5:1, large 3:1), placeholders,
  // the icons of buttons without text and the edges of fields (3:1).
  // Disabled controls are left out, as WCAG leaves them.
  function audit(root) {
    const problems = [];
    const check = (el, fg, need, what) => {
      const got = worst(fg, el);
      if (got + 1e-9 < need) problems.push(`${what} "${describe(el)}": ${got.toFixed(2)} < ${need}`);
    };
    for (const el of [root, ...root.querySelectorAll("*")]) {
      if (!(el instanceof HTMLElement || el instanceof SVGElement) || !shown(el)) continue;
      if (el.closest(":disabled")) continue;
      const style = getComputedStyle(el);
      // Text drawn by the stylesheet from data-shown counts as the element's.
      const ownText =
        [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()) ||
        !!el.getAttribute("data-shown")?.trim();
      if (ownText) check(el, parse(style.color), needFor(el), "text");
      if (el instanceof HTMLInputElement && el.type !== "hidden") {
        if (el.placeholder && !el.value) check(el, parse(getComputedStyle(el, "::placeholder").color), 4.5, "placeholder");
        const edge = parse(style.borderTopColor);
        const fill = parse(style.backgroundColor);
        const outside = backgrounds(el.parentElement);
        const edgeRatio = parseFloat(style.borderTopWidth) > 0 ? Math.min(...outside.map((bg) => ratio(over(edge, bg), bg))) : 1;
        const fillRatio = Math.min(...outside.map((bg) => ratio(over(fill, bg), bg)));
        if (Math.max(edgeRatio, fillRatio) < 3)
          problems.push(`field edge "${describe(el)}": ${Math.max(edgeRatio, fillRatio).toFixed(2)} < 3`);
      }
      if (el instanceof HTMLButtonElement && !el.textContent.trim() && el.querySelector("svg")) {
        check(el, parse(style.color), 3, "icon");
      }
    }
    return problems;
  }

  globalThis.pageContrast = { parse, ratio, audit };
})();
