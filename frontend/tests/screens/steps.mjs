// What the screen tests share: the scripted back end's fixtures, and steps
// that wait for the page the way a user does (a screen that slides out
// still shows for 200 ms).
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";

export const USER = { email: "lea@alpha.test", organization: { id: 7, name: "Alpha", description: "", logoImageName: "ok.svg" } };
export const CONFIG = (over = {}) => ({
  resolve: {
    defaultRemote: { baseUrl: "https://service.test", autoConnect: false, ...over.defaultRemote },
    sessions: over.sessions ?? [],
  },
});
// What the clipboard holds before each test; the browser's clipboard is
// shared by all pages.
export const CLIPBOARD_BEFORE = "presse-papier avant le test";
export const SIGNED_IN = { "controller.UserBindings.UserGet": { resolve: USER } };

export const T = { timeout: 60_000 };

// Text on the screens, not what the live region last said.
const onScreen = (page, text) => page.locator("#root > :not([data-live-region])").getByText(text, { exact: true });

export async function shows(page, text, timeout = 10_000) {
  await onScreen(page, text).first().waitFor({ state: "visible", timeout });
}

// Checked once the slide is over, when a leaving screen has gone: at least
// 250 ms on, and on a busy machine until the slide's last frame has come.
export async function absent(page, text) {
  await page.waitForTimeout(250);
  const shown = onScreen(page, text);
  for (let waited = 0; waited < 3000 && (await shown.count()) > 0; waited += 100) await page.waitForTimeout(100);
  assert.equal(await shown.count(), 0, `"${text}" should not show`);
}

export const button = (page, name) => page.getByRole("button", { name, exact: true });

// Clicks a button once the slide is over: a screen that is leaving may
// still show a button of the same name.
export async function press(page, name) {
  const target = button(page, name);
  const until = Date.now() + 10_000;
  while ((await target.count()) !== 1) {
    if (Date.now() > until) throw new Error(`no single button "${name}"`);
    await page.waitForTimeout(50);
  }
  await target.click();
}

export const calls = (page, path) => page.evaluate((p) => window.__fake.callsOf(p), path);

export async function waitCalls(page, path, n = 1) {
  await page.waitForFunction(([p, k]) => window.__fake.callsOf(p).length >= k, [path, n], { timeout: 10_000 });
  return calls(page, path);
}

export const settle = (page, path, outcome) => page.evaluate(([p, o]) => window.__fake.settle(p, o), [path, outcome]);
export const waitHeld = (page, path) => page.waitForFunction((p) => window.__fake.heldCount(p) > 0, path, { timeout: 10_000 });

// Files to pick, written as the picker hands them over.
export function pickable(name, size) {
  return { name, mimeType: "application/octet-stream", buffer: size === 0 ? Buffer.alloc(0) : randomBytes(size) };
}

export async function pick(page, files) {
  await page.locator('input[name="file"]').setInputFiles(files);
}

export const LINK = {
  url: "https://service.test/l/abc",
  text: "Retrouvez mes documents : https://service.test/l/abc",
  sparedCarbon: 1234,
  userCarbon: 3.5e15,
  counters: [
    { name: "plane", value: 1500, unit: "km" },
    { name: "train", value: 200, unit: "m" },
    { name: "page", value: 1, unit: "A4" },
    { name: "water", value: 12345, unit: "L" },
    { name: "boat", value: 12, unit: "x" },
  ],
};

// The listed files as a screen reader gets them: each name whole, with the
// folder it came from ("" for a file dropped or picked by itself). Only the
// screen on show: one still sliding out is inert, out of that tree, and may
// list the same files for a few frames.
export async function listedFiles(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('ul[aria-label="Fichiers à envoyer"] li')]
      .filter((li) => !li.closest("[inert]"))
      .map((li) => ({
        folder: (li.querySelector("[data-folder]")?.textContent ?? "").replace(/\/$/, ""),
        name: li.querySelector("[data-file-name] .sr-only").textContent,
      })),
  );
}
