// Serves the built page on 127.0.0.1 and opens it in headless Chromium with
// the scripted back end in place of the window shell.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync, mkdirSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
export const distDir = resolve(process.env.PAGE_DIST || join(here, "../../dist"));
export const shotDir = process.env.PAGE_SHOTS ? resolve(process.env.PAGE_SHOTS) : undefined;
const fakeScript = join(here, "fake-backend.js");
const seenScript = join(here, "screens-seen.js");

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".ttf": "font/ttf",
  ".png": "image/png",
};

export async function startServer() {
  if (!existsSync(join(distDir, "index.html"))) throw new Error(`no built page in ${distDir}`);
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (path.startsWith("/logos/")) {
      // Organisation logos: one that exists, every other one missing.
      if (path === "/logos/public/ok.svg") {
        res.writeHead(200, { "content-type": "image/svg+xml" });
        res.end(
          '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#3b82f6"/></svg>',
        );
      } else {
        res.writeHead(404).end();
      }
      return;
    }
    const file = normalize(join(distDir, path === "/" ? "index.html" : path));
    if (!file.startsWith(distDir)) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": types[extname(file)] || "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// A fresh page with the given scenario; console lines are kept for checks.
// With `clock`, the page's time runs on a clock the test can move forward.
// With `reducedMotion`, the page runs as on a system that asks for less motion.
// With `watch`, what each frame drew and every slide are kept in `window.__seen`.
export async function openPage(
  browser,
  origin,
  scenario = {},
  { clock = false, reducedMotion = "no-preference", watch = false } = {},
) {
  const context = await browser.newContext({ viewport: { width: 400, height: 700 }, reducedMotion });
  if (clock) await context.clock.install();
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  const page = await context.newPage();
  const consoleLines = [];
  page.on("console", (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  page.on("pageerror", (e) => consoleLines.push({ type: "pageerror", text: String(e) }));
  await page.addInitScript((s) => {
    window.__scenario = s;
  }, scenario);
  await page.addInitScript({ path: fakeScript });
  if (watch) await page.addInitScript({ path: seenScript });
  await page.goto(origin + "/");
  return { page, context, consoleLines };
}

export async function screenshot(page, name) {
  if (!shotDir) return;
  mkdirSync(shotDir, { recursive: true });
  // Past the slide, so the picture holds one screen.
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(shotDir, `${name}.png`) });
}

// What the page shows as text, with the screens that are sliding out left
// aside: a screen that leaves keeps its text for 200 ms.
export async function waitForText(page, text, timeout = 5000) {
  await page.getByText(text, { exact: false }).first().waitFor({ state: "visible", timeout });
}

// One server and one browser for a test file, opened before its first test
// and closed after its last, with every page it opened. `prepare` runs on
// each new page before the test gets it.
export function testSession({ prepare } = {}) {
  const session = { opened: [] };
  before(async () => {
    ({ server: session.server, origin: session.origin } = await startServer());
    session.browser = await launchBrowser();
  });
  after(async () => {
    for (const s of session.opened) await s.context.close().catch(() => {});
    await session.browser?.close();
    session.server?.close();
  });
  session.open = async (scenario, options) => {
    const opened = await openPage(session.browser, session.origin, scenario, options);
    if (prepare) await prepare(opened.page);
    session.opened.push(opened);
    return opened;
  };
  return session;
}
