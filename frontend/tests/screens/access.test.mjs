// The page for every person: with the keyboard only, through a screen
// reader's ears (focus and the live region), for the eye (contrast), without
// motion, and with many files.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { closeSync, mkdirSync, mkdtempSync, openSync, ftruncateSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { screenshot, testSession } from "./harness.mjs";

// Put on the page by contrast.js, in the browser.
/* global pageContrast */
import { CONFIG, LINK, SIGNED_IN, T, USER, listedFiles, pick, pickable, settle, shows, waitCalls, waitHeld } from "./steps.mjs";

const contrastScript = fileURLToPath(new URL("./contrast.js", import.meta.url));

const NBSP = "\u00a0";
const NNBSP = "\u202f";

const session = testSession();
const open = session.open;

const liveText = (page) => page.evaluate(() => document.querySelector("[data-live-region]").textContent);

// The screen has arrived: its heading holds the focus and the live region
// has said `said` (the heading's words unless told otherwise).
async function arrivedAt(page, heading, said = heading) {
  try {
    await page.waitForFunction(
      ([h, s]) => {
        const at = document.activeElement;
        const live = document.querySelector("[data-live-region]").textContent;
        return at?.tagName === "H1" && at.textContent.trim() === h && live.includes(s);
      },
      [heading, said],
      { timeout: 10_000 },
    );
  } catch {
    const at = await page.evaluate(() => `${document.activeElement?.tagName} "${document.activeElement?.textContent.trim()}"`);
    assert.fail(
      `expected the focus on the heading "${heading}" and "${said}" said; focus on ${at}, said "${await liveText(page)}"`,
    );
  }
}

// What a keyboard user meets pressing Tab from the focus on: each stop's
// name, and whether the stop shows a focus ring.
async function tabStops(page, max = 12) {
  const stops = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press("Tab");
    const stop = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const style = getComputedStyle(el);
      const name =
        el.getAttribute("aria-label") ||
        (el.labels && el.labels[0]?.textContent) ||
        el.innerText ||
        el.getAttribute("placeholder") ||
        "";
      return {
        name: name.replace(/\s+/g, " ").trim(),
        ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
      };
    });
    if (!stop) break;
    stops.push(stop);
  }
  for (const s of stops) assert.ok(s.ring, `no visible focus on "${s.name}"`);
  return stops.map((s) => s.name);
}

const key = (page, name) => page.keyboard.press(name);

async function tabTo(page, name) {
  for (let i = 0; i < 15; i++) {
    await key(page, "Tab");
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      return (el.getAttribute("aria-label") || el.innerText || (el.labels && el.labels[0]?.textContent) || "")
        .replace(/\s+/g, " ")
        .trim();
    });
    if (at === name) return;
  }
  assert.fail(`Tab never reached "${name}"`);
}

// Sends the listed files and answers the link creation with `data`.
async function settleUpload(page, data) {
  await page.getByRole("button", { name: "Créez votre lien Ormelvik" }).click();
  await waitHeld(page, "controller.LinkBindings.LinkCreate");
  await settle(page, "controller.LinkBindings.LinkCreate", { resolve: { status: "success", data } });
}

describe("keyboard and screen reader", () => {
  it("walks the account screens with the keyboard alone, each new screen focused and said", T, async () => {
    const { page } = await open({});
    await arrivedAt(page, "Type de compte");
    assert.deepEqual(await tabStops(page), ["ormel.vik Compte individuel", "Entreprise Compte organisation"]);

    await tabTo(page, "Entreprise Compte organisation");
    await key(page, "Enter");
    await arrivedAt(page, "Adresse Ormel.Vik de votre entreprise");
    assert.deepEqual(await tabStops(page), ["Adresse Ormel.Vik de votre entreprise", "Ajouter", "Retour"]);
    // Escape is "Retour".
    await key(page, "Escape");
    await arrivedAt(page, "Type de compte");

    await tabTo(page, "Entreprise Compte organisation");
    await key(page, "Enter");
    await arrivedAt(page, "Adresse Ormel.Vik de votre entreprise");
    await key(page, "Tab");
    await page.keyboard.type("https://ormelvik.corp.test");
    await key(page, "Enter");
    await arrivedAt(page, "Veuillez vous connecter à votre compte dans la fenêtre qui vient de s'ouvrir.");
    assert.deepEqual(await waitCalls(page, "controller.AuthBindings.Login"), [
      [{ sId: "", baseUrl: "https://ormelvik.corp.test" }],
    ]);
    assert.deepEqual(await tabStops(page), ["Annuler"]);
    await tabTo(page, "Annuler");
    await key(page, "Enter");
    await waitCalls(page, "controller.AuthBindings.CancelLogin");
    await settle(page, "controller.AuthBindings.Login", { resolve: null });
    await arrivedAt(page, "Type de compte");

    await tabTo(page, "ormel.vik Compte individuel");
    await key(page, "Enter");
    await waitHeld(page, "controller.AuthBindings.Login");
    await settle(page, "controller.AuthBindings.Login", { reject: "token exchange failed" });
    await arrivedAt(
      page,
      "Une erreur est survenue.",
      "Une erreur est survenue. Veuillez vérifier votre connexion internet et réessayer.",
    );
    assert.deepEqual(await tabStops(page), ["Réessayer"]);
    await tabTo(page, "Réessayer");
    await key(page, "Enter");
    await arrivedAt(page, "Type de compte");
  });

  it("reaches the known accounts and the added account type, Escape going back", T, async () => {
    const sessions = [
      { id: "s1", user: USER, baseUrl: "https://a.test" },
      { id: "s2", user: { email: "max@beta.test", organization: { id: 8, name: "Beta" } }, baseUrl: "https://b.test" },
    ];
    const { page } = await open({
      "controller.UserConfigBindings.UserConfigGet": CONFIG({ sessions }),
      "controller.SessionBindings.SessionList": { resolve: sessions },
    });
    await arrivedAt(page, "Connexions récentes");
    assert.deepEqual(await tabStops(page), ["Alpha lea@alpha.test", "Beta max@beta.test", "Ajouter un compte"]);
    await tabTo(page, "Ajouter un compte");
    await key(page, "Enter");
    await arrivedAt(page, "Ajouter un compte");
    assert.deepEqual(await tabStops(page), ["ormel.vik Compte individuel", "Entreprise Compte organisation", "Retour"]);
    await key(page, "Escape");
    await arrivedAt(page, "Connexions récentes");
    // Escape on a screen without "Retour" does nothing.
    await key(page, "Escape");
    await page.waitForTimeout(300);
    await shows(page, "Connexions récentes");
    await tabTo(page, "Beta max@beta.test");
    await key(page, "Enter");
    assert.deepEqual(await waitCalls(page, "controller.AuthBindings.Login"), [[{ sId: "s2", baseUrl: "" }]]);
  });

  it("says how many files were added and keeps the focus in the list as files are removed", T, async () => {
    const { page } = await open(SIGNED_IN);
    await arrivedAt(page, "Fichiers à envoyer");
    assert.deepEqual(await tabStops(page), [
      "Choisir des fichiers",
      "Ou choisissez un dossier",
      "Un destinataire de moins",
      "Nombre de destinataires",
      "Un destinataire de plus",
    ]);
    await pick(
      page,
      ["un.txt", "de.txt", "tr.txt"].map((n) => pickable(n, 10)),
    );
    await page.waitForFunction(() => document.querySelector("[data-live-region]").textContent === "3\u00a0fichiers ajoutés.");
    await pick(page, [pickable("qu.txt", 10)]);
    await page.waitForFunction(() => document.querySelector("[data-live-region]").textContent === "1\u00a0fichier ajouté.");

    // Removing with the keyboard: the focus moves to the next file's cross,
    // and after the last file to the button that adds files.
    const focused = () =>
      page.evaluate(() => document.activeElement.getAttribute("aria-label") || document.activeElement.innerText);
    await page.getByRole("button", { name: "Retirer de.txt" }).focus();
    await key(page, "Enter");
    assert.equal(await focused(), "Retirer tr.txt");
    await page.getByRole("button", { name: "Retirer qu.txt" }).focus();
    await key(page, "Enter");
    assert.equal(await focused(), "Ajouter des fichiers");
    assert.deepEqual(
      (await listedFiles(page)).map((f) => f.name),
      ["un.txt", "tr.txt"],
    );
    await page.getByRole("button", { name: "Retirer un.txt" }).focus();
    await key(page, "Enter");
    await key(page, "Enter");
    assert.equal(await focused(), "Choisir des fichiers");
    assert.deepEqual(await listedFiles(page), []);
  });

  it("walks the transfer screens with the keyboard alone, each outcome said", T, async () => {
    const { page } = await open({ ...SIGNED_IN, clipboard: "refuse" });
    await arrivedAt(page, "Fichiers à envoyer");
    await pick(
      page,
      ["un.txt", "de.txt"].map((n) => pickable(n, 10)),
    );
    await page.waitForFunction(() => document.querySelector("[data-live-region]").textContent === "2\u00a0fichiers ajoutés.");
    // The summary's "Tout retirer" first, then the list, then what the
    // screen asks for, in the order they show.
    await page.locator("h1").focus();
    assert.deepEqual(await tabStops(page), [
      "Tout retirer",
      "Retirer un.txt",
      "Retirer de.txt",
      "Ajouter des fichiers",
      "Un destinataire de moins",
      "Nombre de destinataires",
      "Un destinataire de plus",
      "Créez votre lien Ormelvik",
    ]);
    // The header's buttons come before the screen.
    await page.locator("h1").focus();
    await key(page, "Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement.closest("header")?.tagName), "HEADER");

    await page.locator("h1").focus();
    await tabTo(page, "Tout retirer");
    await key(page, "Enter");
    assert.deepEqual(await listedFiles(page), []);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Choisir des fichiers");
    await page.waitForFunction(
      () => document.querySelector("[data-live-region]").textContent === "Tous les fichiers ont été retirés.",
    );

    await pick(page, [pickable("un.txt", 10)]);
    await tabTo(page, "Créez votre lien Ormelvik");
    await key(page, "Enter");
    await arrivedAt(page, "Création du lien en cours...", `Création du lien en cours... Envoi de 1${NBSP}fichier...`);
    assert.deepEqual(await tabStops(page), ["Annuler"]);
    await waitHeld(page, "controller.LinkBindings.LinkCreate");
    await tabTo(page, "Annuler");
    await key(page, "Enter");
    // Back with the file, and the cancel said.
    await arrivedAt(page, "Fichiers à envoyer", "Envoi annulé. Fichiers à envoyer");
    assert.deepEqual(
      (await listedFiles(page)).map((f) => f.name),
      ["un.txt"],
    );

    await tabTo(page, "Créez votre lien Ormelvik");
    await key(page, "Enter");
    await waitHeld(page, "controller.LinkBindings.LinkCreate");
    await settle(page, "controller.LinkBindings.LinkCreate", { resolve: { status: "success", data: LINK } });
    await arrivedAt(
      page,
      `Bravo${NNBSP}!`,
      `Bravo${NNBSP}! Vos fichiers ont bien été enregistrés. Le lien n’a pas pu être copié dans votre presse-papier.`,
    );
    assert.deepEqual(await tabStops(page), ["Copier le lien", "Envoyer par email", "Recommencer"]);
    await tabTo(page, "Copier le lien");
    await key(page, "Enter");
    await page.waitForFunction(
      () =>
        document.querySelector("[data-live-region]").textContent === "Le lien a directement été copié dans votre presse-papier.",
    );
    assert.equal(await page.evaluate(() => document.activeElement.innerText), "Copier le lien");
    await tabTo(page, "Recommencer");
    await key(page, "Enter");
    await arrivedAt(page, "Fichiers à envoyer");

    await pick(page, [pickable("de.txt", 10)]);
    await tabTo(page, "Créez votre lien Ormelvik");
    await key(page, "Enter");
    await waitHeld(page, "controller.LinkBindings.LinkCreate");
    await settle(page, "controller.LinkBindings.LinkCreate", { reject: "connection reset" });
    await arrivedAt(
      page,
      "Une erreur est survenue.",
      "Une erreur est survenue. Veuillez vérifier votre connexion internet et réessayer.",
    );
    assert.deepEqual(await tabStops(page), ["Réessayer"]);
    await tabTo(page, "Réessayer");
    await key(page, "Enter");
    await arrivedAt(page, "Fichiers à envoyer");
    assert.deepEqual(
      (await listedFiles(page)).map((f) => f.name),
      ["de.txt"],
    );
  });

  it("gives screen readers the window's landmarks and each screen's heading", T, async () => {
    const { page } = await open(SIGNED_IN);
    await arrivedAt(page, "Fichiers à envoyer");
    await pick(page, [pickable("un.txt", 10)]);
    await shows(page, "Ajouter des fichiers");
    const tree = await page.locator("#root").ariaSnapshot();
    for (const part of [
      "- banner:",
      '- img "ormel.vik"',
      '- button "Ouvrir le tableau de bord"',
      '- button "Se déconnecter"',
      "- main:",
      '- heading "Fichiers à envoyer" [level=1]',
      '- list "Fichiers à envoyer"',
      '- button "Retirer un.txt"',
    ]) {
      assert.ok(tree.includes(part), `no ${part} in\n${tree}`);
    }
    await settleUpload(page, LINK);
    await arrivedAt(page, `Bravo${NNBSP}!`, `Bravo${NNBSP}!`);
    await page.locator("header").waitFor({ state: "detached" });
    const success = await page.locator("#root").ariaSnapshot();
    // Standing alone, the success screen is the page's main part itself.
    assert.ok(success.includes("- main:") && !success.includes("- banner"), success);
    for (const counter of ["Avion", "Train", "Pages A4", "Eau"]) assert.ok(success.includes(`- img "${counter}"`), success);
  });

  it("removes one file for a double click on its cross", T, async () => {
    const { page } = await open(SIGNED_IN);
    await shows(page, "Déposez vos fichiers");
    // Names of one width: the next cross slides exactly under the pointer.
    await pick(
      page,
      ["un.txt", "de.txt", "tr.txt"].map((n) => pickable(n, 10)),
    );
    await page.getByRole("button", { name: "Retirer un.txt" }).dblclick();
    await page.waitForTimeout(200);
    assert.deepEqual(
      (await listedFiles(page)).map((f) => f.name),
      ["de.txt", "tr.txt"],
    );
  });
});

// Texts on screen that a French reader would find set the English way: a
// plain space (or none) before "!", "?", ":" or ";", a figure parted from
// its unit by a space that may break, a decimal point.
function frenchTypography(page) {
  return page.evaluate(() => {
    const problems = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent;
      if (!text.trim() || node.parentElement.closest("[inert]")) continue;
      if (/(^|[^\u202f])[!?;]|[^\u202f\d/]:(?!\/\/)/.test(text)) problems.push(`punctuation: "${text.trim()}"`);
      if (/\d [a-zA-Zµ³%]/.test(text) || /\d\.\d/.test(text)) problems.push(`figure: "${text.trim()}"`);
      if (/CO2|\bm3\b/.test(text)) problems.push(`subscript or superscript: "${text.trim()}"`);
    }
    return problems;
  });
}

// Picks a file that then goes from the disk, and sends it: the upload
// ends on the error screen that names it.
async function pickThenLose(page, name) {
  const root = tree({ "a.txt": 10, [name]: 10 });
  try {
    await page.locator('input[name="file"]').setInputFiles([join(root, "a.txt"), join(root, name)]);
    await page.locator("[data-summary]").waitFor();
    rmSync(join(root, name));
    await page.getByRole("button", { name: "Créez votre lien Ormelvik" }).click();
    await shows(page, "Réessayer");
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

describe("contrast and French typography", () => {
  // Each screen as a user meets it; `to` brings the page there.
  const screens = [
    { name: "account type", scenario: {}, shows: "Type de compte" },
    {
      name: "account list",
      scenario: {
        "controller.UserConfigBindings.UserConfigGet": CONFIG({ sessions: [{ id: "s1", baseUrl: "https://a.test" }] }),
        "controller.SessionBindings.SessionList": { resolve: [{ id: "s1", user: USER, baseUrl: "https://a.test" }] },
      },
      shows: "lea@alpha.test",
    },
    {
      name: "organisation address",
      scenario: {},
      shows: "Type de compte",
      to: async (page) => {
        await page.getByText("Entreprise", { exact: true }).click();
        await shows(page, "Adresse Ormel.Vik de votre entreprise");
      },
    },
    {
      name: "waiting for the sign-in",
      scenario: {},
      shows: "Type de compte",
      to: async (page) => {
        await page.getByText("Compte individuel", { exact: true }).click();
        await shows(page, "Annuler");
      },
    },
    {
      name: "sign-in error",
      scenario: { "controller.AuthBindings.Login": { reject: "no" } },
      shows: "Type de compte",
      to: async (page) => {
        await page.getByText("Compte individuel", { exact: true }).click();
        await shows(page, "Réessayer");
      },
    },
    { name: "empty drop zone", scenario: SIGNED_IN, shows: "Déposez vos fichiers" },
    {
      name: "progress",
      scenario: SIGNED_IN,
      shows: "Déposez vos fichiers",
      to: async (page) => {
        await pick(page, [pickable("a.txt", 10)]);
        await page.getByRole("button", { name: "Créez votre lien Ormelvik" }).click();
        await page.locator('[role="progressbar"]').waitFor();
        await page.evaluate(() => window.__fake.emit("progress", 0.5));
        await shows(page, `50${NNBSP}%`);
      },
    },
    {
      name: "success",
      scenario: { ...SIGNED_IN, "controller.LinkBindings.LinkCreate": { resolve: { status: "success", data: LINK } } },
      shows: "Déposez vos fichiers",
      to: async (page) => {
        await pick(page, [pickable("a.txt", 10)]);
        await page.getByRole("button", { name: "Créez votre lien Ormelvik" }).click();
        await shows(page, "Recommencer");
      },
    },
    {
      name: "unreadable file error",
      scenario: SIGNED_IN,
      shows: "Déposez vos fichiers",
      to: (page) => pickThenLose(page, "déplacé.pdf"),
    },
    {
      name: "listed files with one no longer readable",
      scenario: SIGNED_IN,
      shows: "Déposez vos fichiers",
      to: async (page) => {
        await pickThenLose(page, "déplacé.pdf");
        await page.getByRole("button", { name: "Réessayer" }).click();
        await page.locator('li[aria-invalid="true"]').waitFor();
      },
    },
    {
      name: "listed files",
      scenario: SIGNED_IN,
      shows: "Déposez vos fichiers",
      to: async (page) => {
        await pick(page, [pickable("rapport.pdf", 10), pickable("note.txt", 10)]);
        await shows(page, "Ajouter des fichiers");
      },
    },
  ];
  for (const s of screens) {
    it(`reads well on the ${s.name} screen, at rest and under the pointer, in French typography`, T, async () => {
      const { page } = await open(s.scenario);
      await shows(page, s.shows);
      if (s.to) await s.to(page);
      await page.waitForTimeout(300);
      await page.addScriptTag({ path: contrastScript });
      assert.deepEqual(await page.evaluate(() => pageContrast.audit(document.body)), []);
      assert.deepEqual(await frenchTypography(page), []);
      const buttons = page.locator("button:visible:enabled");
      for (let i = 0; i < (await buttons.count()); i++) {
        const b = buttons.nth(i);
        await b.hover();
        await page.waitForTimeout(200);
        assert.deepEqual(await b.evaluate((el) => pageContrast.audit(el)), [], `hovering button ${i}`);
      }
    });
  }
});

describe("reduced motion", () => {
  // Right after a click that changes the screen: how many screens the
  // frame holds, how many of them slide, and how the spinner turns.
  const clickAndLook = (page, text) =>
    page.evaluate(async (t) => {
      [...document.querySelectorAll("button")].find((b) => b.innerText.includes(t)).click();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const spinner = document.querySelector("svg[class*='animate-spin']");
      return {
        screens: document.querySelectorAll("main > div").length,
        slides: document.getAnimations().filter((a) => !(a instanceof CSSAnimation) && a.playState === "running").length,
        spinner: spinner && getComputedStyle(spinner).animationName,
      };
    }, text);

  const cases = [
    {
      what: "shows each new screen at once and keeps the spinner still when the system asks for less motion",
      reducedMotion: "reduce",
      look: { screens: 1, slides: 0, spinner: "none" },
    },
    { what: "slides and spins otherwise", reducedMotion: "no-preference", look: { screens: 2, slides: 2, spinner: "spin" } },
  ];
  for (const c of cases) {
    it(c.what, T, async () => {
      const { page } = await open({}, { reducedMotion: c.reducedMotion });
      await shows(page, "Type de compte");
      await page.waitForTimeout(300);
      assert.deepEqual(await clickAndLook(page, "Compte individuel"), c.look);
    });
  }
});

// A folder tree on disk for a test, removed after it. Sizes are made with
// sparse files: a large selection costs no disk.
function tree(files) {
  const root = mkdtempSync(join(tmpdir(), "page-access-"));
  for (const [path, size] of Object.entries(files)) {
    mkdirSync(join(root, path, ".."), { recursive: true });
    const fd = openSync(join(root, path), "w");
    ftruncateSync(fd, size);
    closeSync(fd);
  }
  return root;
}

describe("big selections", () => {
  it("sums up 500 files and keeps each long name's end in sight", T, async () => {
    const names = Array.from({ length: 500 }, (_, i) => `IMG_${String(i + 1).padStart(4, "0")}.jpg`);
    names[0] = "rapport annuel de l'exercice 2024, version finale relue et corrigée.pdf";
    const root = tree(Object.fromEntries(names.map((n) => [n, 2_400_000])));
    try {
      const { page } = await open(SIGNED_IN);
      // Picked once the screen has said its name: words said within 100 ms
      // are said together.
      await arrivedAt(page, "Fichiers à envoyer");
      await page.locator('input[name="file"]').setInputFiles(names.map((n) => join(root, n)));
      await page.waitForFunction(() => document.querySelectorAll('ul[aria-label="Fichiers à envoyer"] li').length === 500);
      assert.equal(await page.locator("[data-summary]").textContent(), `500${NBSP}fichiers · 1,2${NBSP}Go`);
      await page.waitForFunction(
        (t) => document.querySelector("[data-live-region]").textContent === t,
        `500${NBSP}fichiers ajoutés.`,
      );
      await screenshot(page, "drop-500-files");

      // The long name: cut in its middle, its end whole, in full on hover
      // and for screen readers.
      const long = await page
        .locator('ul[aria-label="Fichiers à envoyer"] li')
        .first()
        .evaluate((li) => {
          const [head, tail] = li.querySelectorAll("[data-shown]");
          return {
            title: li.title,
            heard: li.querySelector("[data-file-name] .sr-only").textContent,
            headCut: head.scrollWidth > head.clientWidth,
            tailWhole:
              tail.scrollWidth <= tail.clientWidth && tail.getBoundingClientRect().right <= li.getBoundingClientRect().right,
            tail: tail.dataset.shown,
          };
        });
      assert.deepEqual(long, {
        title: names[0],
        heard: names[0],
        headCut: true,
        tailWhole: true,
        tail: "rigée.pdf".padStart(10, "r"),
      });
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("shows that it is busy while it reads a large dropped folder, then says what it added", T, async () => {
    const files = Object.fromEntries(Array.from({ length: 1500 }, (_, i) => [`dossier/sous/f${i}.txt`, 1]));
    files["dossier/Thumbs.db"] = 10;
    const root = tree(files);
    try {
      const { page, context } = await open(SIGNED_IN);
      await arrivedAt(page, "Fichiers à envoyer");
      // Every state the zone goes through, and everything the live region
      // says, as it happens.
      await page.evaluate(() => {
        window.__seen = [];
        // From what the region holds now, the screen's name.
        window.__said = [document.querySelector("[data-live-region]").textContent];
        new MutationObserver(() => {
          const reading = document.querySelector("[data-reading]");
          if (reading)
            window.__seen.push({
              text: reading.innerText.replace(/[ \n]+/g, " ").trim(),
              busy: reading.closest("[aria-busy]").getAttribute("aria-busy"),
            });
          const said = document.querySelector("[data-live-region]").textContent;
          if (said && said !== window.__said.at(-1)) window.__said.push(said);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      const cdp = await context.newCDPSession(page);
      const box = await page.getByText("Déposez vos fichiers").boundingBox();
      const at = { x: box.x + box.width / 2, y: box.y };
      const data = { items: [], files: [join(root, "dossier")], dragOperationsMask: 1 };
      for (const type of ["dragEnter", "dragOver", "drop"]) await cdp.send("Input.dispatchDragEvent", { type, ...at, data });
      await page.waitForFunction(
        () => document.querySelectorAll('ul[aria-label="Fichiers à envoyer"] li').length === 1500,
        null,
        { timeout: 30_000 },
      );
      const seen = await page.evaluate(() => window.__seen);
      assert.ok(seen.length > 0 && seen.every((s) => s.busy === "true"), JSON.stringify(seen.filter((s) => s.busy !== "true")));
      assert.ok(seen.some((s) => s.text.startsWith("Lecture des fichiers…")));
      assert.ok(
        seen.some((s) => s.text.endsWith(`1${NNBSP}500${NBSP}fichiers trouvés`)),
        JSON.stringify(seen.slice(-2)),
      );
      assert.equal(await page.locator("[data-reading]").count(), 0);
      await page.waitForFunction(
        (t) => document.querySelector("[data-live-region]").textContent === t,
        `1${NNBSP}500${NBSP}fichiers ajoutés.`,
      );
      // A screen reader is told that the page is busy while it reads, not
      // only once the reading is over.
      assert.deepEqual((await page.evaluate(() => window.__said)).slice(1), [
        "Lecture des fichiers déposés…",
        `1${NNBSP}500${NBSP}fichiers ajoutés.`,
      ]);
      // The clutter beside the sub-folder is left out.
      assert.deepEqual([...new Set((await listedFiles(page)).map((f) => f.folder))], ["dossier/sous"]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("takes a drop the window shell hands over through the folder picker", T, async () => {
    const root = tree({
      "photos/IMG_0001.jpg": 5,
      "photos/2023/IMG_0001.jpg": 7,
      "photos/.DS_Store": 1,
      "photos/desktop.ini": 1,
      "seul.txt": 3,
    });
    try {
      const { page } = await open(SIGNED_IN);
      await shows(page, "Déposez vos fichiers");
      const chooser = page.waitForEvent("filechooser", { timeout: 5000 });
      // What the shell runs in the page when a drop reaches the window.
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("shell-drop", { cancelable: true })));
      await page.locator("[data-reading]").waitFor();
      const picker = await chooser;
      assert.equal(await picker.element().getAttribute("accept"), "inode/directory");
      await picker.setFiles(join(root, "photos"));
      await page.waitForFunction(
        (t) => document.querySelector("[data-live-region]").textContent.includes(t),
        `2${NBSP}fichiers ajoutés.`,
      );
      assert.equal(await page.locator("[data-reading]").count(), 0);
      assert.deepEqual(await listedFiles(page), [
        { folder: "photos", name: "IMG_0001.jpg" },
        { folder: "photos/2023", name: "IMG_0001.jpg" },
      ]);
      await screenshot(page, "drop-folders");
      // Two files of one name: what a screen reader calls each cross.
      assert.deepEqual(
        await page.locator("button[data-remove]").evaluateAll((bs) => bs.map((b) => b.getAttribute("aria-label"))),
        ["Retirer IMG_0001.jpg (photos)", "Retirer IMG_0001.jpg (photos/2023)"],
      );
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});

describe("progress", () => {
  // On the progress screen, with the link creation held by the back end.
  async function uploading(options) {
    const { page } = await open(SIGNED_IN, options);
    await shows(page, "Déposez vos fichiers");
    await pick(page, [pickable("a.txt", 10)]);
    await page.getByRole("button", { name: "Créez votre lien Ormelvik" }).click();
    await page.locator('[role="progressbar"]').waitFor();
    return page;
  }

  it("says each tenth once as the upload passes it", T, async () => {
    const page = await uploading();
    await page.evaluate(() => {
      window.__said = [];
      const region = document.querySelector("[data-live-region]");
      new MutationObserver(() => region.textContent && window.__said.push(region.textContent)).observe(region, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    // Progress events come about every 100 ms, several within one tenth, and
    // a slow start can pass a tenth at once.
    for (const p of [0.02, 0.05, 0.1, 0.14, 0.19, 0.47, 0.5, 1]) {
      await page.evaluate((v) => window.__fake.emit("progress", v), p);
      await page.waitForTimeout(150);
    }
    await shows(page, "Finalisation…");
    const said = await page.evaluate(() => window.__said.filter((t) => t.includes("%")));
    assert.deepEqual(
      said,
      [10, 40, 50, 100].map((n) => `${n}${NNBSP}% envoyés`),
    );
  });

  it("tells the bytes sent, then a steady rate and time left, then that the service finishes", T, async () => {
    const total = 4_300_000_000;
    const root = tree({ "film.mkv": total });
    try {
      const { page } = await open(SIGNED_IN, { clock: true });
      // Picked once the screen has said its name: words said within 100 ms
      // are said together.
      await arrivedAt(page, "Fichiers à envoyer");
      // The page reads one chunk, which the back end holds: the events below
      // are the upload's progress.
      await page.evaluate(() => window.__fake.plan("controller.UploadBindings.WriteFileChunk", "hold"));
      await page.locator('input[name="file"]').setInputFiles([join(root, "film.mkv")]);
      await page.getByRole("button", { name: "Créez votre lien Ormelvik" }).click();
      await shows(page, `0${NBSP}o sur 4,3${NBSP}Go`);
      await page.evaluate(() => {
        window.__said = [];
        const region = document.querySelector("[data-live-region]");
        new MutationObserver(() => region.textContent && window.__said.push(region.textContent)).observe(region, {
          childList: true,
          characterData: true,
          subtree: true,
        });
      });
      await page.clock.pauseAt(Date.now() + 60_000);
      const rate = () => page.evaluate(() => document.querySelector("[data-rate]")?.textContent ?? null);
      // 100 MB/s, one event every 100 ms, after a first second at 10 MB/s.
      const sentAt = (ms) => (ms <= 1000 ? 10_000 * ms : 10_000_000 + 100_000 * (ms - 1000));
      const seen = [];
      for (let ms = 100; sentAt(ms) <= 1_200_000_000; ms += 100) {
        await page.clock.runFor(100);
        await page.evaluate((v) => window.__fake.emit("progress", v), sentAt(ms) / total);
        seen.push([ms, await rate()]);
      }
      // Nothing while the start is slow, then one steady figure.
      assert.deepEqual(
        seen.filter(([ms, r]) => ms <= 2000 && r !== null),
        [],
      );
      assert.equal(seen.at(-1)[1], `100${NBSP}Mo/s · encore environ 30${NBSP}s`);
      // Never far from the true 100 MB/s, once shown, and never gone again.
      const from = seen.findIndex(([, r]) => r !== null);
      for (const [ms, r] of seen.slice(from)) {
        const figure = Number(r?.match(/^(\d+)\u00a0Mo\/s/)?.[1]);
        assert.ok(figure >= 90 && figure <= 100, `${ms} ms: ${r}`);
      }
      await shows(page, `1,2${NBSP}Go sur 4,3${NBSP}Go`);
      assert.equal(await page.locator('[role="progressbar"]').getAttribute("aria-valuenow"), "28");
      await screenshot(page, "progress-rate");
      assert.deepEqual(await escapesWindow(page), []);

      // The last byte is sent; the service has not answered yet.
      await page.evaluate(() => window.__fake.emit("progress", 1));
      await page.clock.runFor(200);
      await shows(page, "Finalisation…");
      await shows(page, `4,3${NBSP}Go sur 4,3${NBSP}Go`);
      assert.equal(await rate(), null);
      assert.equal(await page.locator('[role="progressbar"]').getAttribute("aria-valuetext"), "Finalisation…");
      assert.equal(await page.locator('[role="progressbar"]').textContent(), "Finalisation…");
      await screenshot(page, "progress-finishing");
      // The live region said each tenth as it was passed, and nothing else
      // but the screen's name.
      // The pick's own words may be glued to it when said within 100 ms.
      const said = (await page.evaluate(() => window.__said)).filter((t) => !t.includes("Création du lien en cours"));
      assert.deepEqual(
        said,
        [10, 20, 100].map((n) => `${n}${NNBSP}% envoyés`),
      );
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("says nothing of the progress screen once a cancel has taken it away before its words were said", T, async () => {
    const { page } = await open(SIGNED_IN, { clock: true });
    await arrivedAt(page, "Fichiers à envoyer");
    await pick(page, [pickable("un.txt", 10)]);
    await page.waitForFunction(() => document.querySelector("[data-live-region]").textContent === `1\u00a0fichier ajouté.`);
    // From here the page's time moves only in the steps below, each far
    // shorter than the live region's wait: what a busy machine does to the
    // page's timers while the calls' answers still come.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const until = async (what, probe) => {
      for (let i = 0; i < 40; i++) {
        if (await page.evaluate(probe)) return;
        await page.clock.runFor(5);
      }
      assert.fail(`never ${what}; said "${await liveText(page)}"`);
    };
    const progressPercent = (p) => page.evaluate((v) => window.__fake.emit("progress", v), p);
    await page.getByRole("button", { name: "Créez votre lien Ormelvik" }).click();
    await until("on the progress screen", () => document.activeElement?.textContent === "Création du lien en cours...");
    await until("creating the link", () => window.__fake.heldCount("controller.LinkBindings.LinkCreate") > 0);
    await progressPercent(0.15);
    assert.equal(await liveText(page), "", "the progress screen's words were said before the cancel");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Annuler");
    await page.keyboard.press("Enter");
    await until("back on the drop screen", () => document.activeElement?.textContent === "Fichiers à envoyer");
    await page.clock.runFor(200);
    // Only what is still true is said: the cancel, and where the user is.
    assert.equal(await liveText(page), "Envoi annulé. Fichiers à envoyer");
  });

  it("glides the gauge to each progress, or moves it at once under reduced motion", T, async () => {
    for (const reducedMotion of ["reduce", "no-preference"]) {
      const page = await uploading({ reducedMotion });
      // Every value the gauge is drawn at, from the progress event on.
      const values = await page.evaluate(async () => {
        const gauge = document.querySelector('[role="progressbar"] circle[stroke="currentColor"]');
        const values = [];
        new MutationObserver(() => values.push(Number(gauge.getAttribute("stroke-dashoffset")))).observe(gauge, {
          attributeFilter: ["stroke-dashoffset"],
        });
        window.__fake.emit("progress", 0.5);
        await new Promise((resolve) => setTimeout(resolve, 400));
        return values;
      });
      const [full, half] = [2 * Math.PI * 45, Math.PI * 45];
      assert.ok(Math.abs(values.at(-1) - half) < 1e-6, `${reducedMotion}: ends at half the circle: ${values}`);
      if (reducedMotion === "reduce") {
        assert.equal(values.length, 1, `at once: ${values}`);
      } else {
        // In steps between the two, never back, never past the target.
        assert.ok(values.length > 1, `glides: ${values}`);
        for (const [i, v] of values.entries()) assert.ok(v >= half && v < full && (i === 0 || v < values[i - 1]), `${values}`);
      }
    }
  });
});

// What escapes the 400 x 700 window: anything shown that lies outside it,
// unless it scrolls inside a box that lies in it, and text that spills out
// of its own box sideways.
function escapesWindow(page) {
  return page.evaluate(() => {
    const problems = [];
    const [w, h] = [innerWidth, innerHeight];
    const within = (r) => r.left >= -0.5 && r.top >= -0.5 && r.right <= w + 0.5 && r.bottom <= h + 0.5;
    const scroller = (el) => {
      for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
        const o = getComputedStyle(p).overflowY;
        if (o === "auto" || o === "scroll") return p;
      }
      return null;
    };
    const name = (el) => (el.getAttribute("aria-label") || el.textContent || el.tagName).trim().replace(/\s+/g, " ").slice(0, 40);
    for (const el of document.querySelectorAll("#root *")) {
      if (el.closest("[inert], [data-live-region]")) continue;
      const r = el.getBoundingClientRect();
      if (r.width <= 1 || r.height <= 1 || getComputedStyle(el).visibility !== "visible") continue;
      const box = scroller(el);
      if (box) {
        if (box.scrollWidth > box.clientWidth + 1) problems.push(`sideways scroll in "${name(box)}"`);
      } else if (!within(r)) {
        problems.push(
          `"${name(el)}" at ${Math.round(r.left)},${Math.round(r.top)}-${Math.round(r.right)},${Math.round(r.bottom)}`,
        );
      }
      const style = getComputedStyle(el);
      const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      if (ownText && style.overflowX === "visible" && el.scrollWidth > el.clientWidth + 1 && style.display !== "inline") {
        problems.push(`text spills out of "${name(el)}"`);
      }
    }
    return [...new Set(problems)];
  });
}

describe("fits the window", () => {
  const longName = "Établissement-public-de-coopération-intercommunale-du-Grand-Ouest-et-des-Marches";
  const sessions = Array.from({ length: 6 }, (_, i) => ({
    id: `s${i}`,
    user: {
      email: `prénom.nom-de-famille-composé-${i}@${longName.toLowerCase()}.fr`,
      organization: { id: i, name: i % 2 ? longName : `Mairie de Saint-Rémy-de-Provence et communes associées ${i}` },
    },
    baseUrl: "https://a.test",
  }));
  const cases = [
    {
      name: "account-list-long",
      scenario: {
        "controller.UserConfigBindings.UserConfigGet": CONFIG({ sessions }),
        "controller.SessionBindings.SessionList": { resolve: sessions },
      },
      shows: "Connexions récentes",
    },
    {
      name: "upload-error-long",
      scenario: {
        ...SIGNED_IN,
        "controller.LinkBindings.LinkCreate": {
          resolve: {
            status: "error",
            error: {
              status: 413,
              detail: `Quota atteint pour ${longName} : ${"vous avez créé trop de liens ce mois-ci, ".repeat(6)}`,
            },
          },
        },
      },
      shows: "Déposez vos fichiers",
      to: async (page) => {
        await pick(page, [pickable("a.txt", 10)]);
        await page.getByRole("button", { name: "Créez votre lien Ormelvik" }).click();
        await shows(page, "Réessayer");
      },
    },
    {
      // Five counters with the widest figures each family can show, the
      // largest CO₂e figures, an organisation's long address for the link
      // and the longer sentence of a link that was not copied.
      name: "success-extreme",
      scenario: {
        ...SIGNED_IN,
        clipboard: "refuse",
        "controller.LinkBindings.LinkCreate": {
          resolve: {
            status: "success",
            data: {
              url: `https://${longName.toLowerCase()}.ormelvik.eu/l/Zx81Lm0qRt5Vb7Nc`,
              text: "Retrouvez mes documents",
              sparedCarbon: 999_949_999_999,
              userCarbon: 1.234e21,
              counters: [
                { name: "plane", value: 123_456_789, unit: "km" },
                { name: "train", value: 98_765_432, unit: "km" },
                { name: "car", value: 55_555_555, unit: "km" },
                { name: "page", value: 1_234_567, unit: "A4" },
                { name: "water", value: 987_654_321, unit: "L" },
              ],
            },
          },
        },
      },
      shows: "Déposez vos fichiers",
      to: async (page) => {
        await pick(page, [pickable("a.txt", 10)]);
        await page.getByRole("button", { name: "Créez votre lien Ormelvik" }).click();
        await shows(page, "Recommencer");
      },
      check: async (page) => {
        // Every figure whole, on one line, in at least half its size.
        const figures = await page.locator("[data-figure], [data-counter] p").evaluateAll((ps) =>
          ps.map((p) => ({
            text: p.textContent,
            whole: p.scrollWidth <= p.clientWidth + 1 && p.getClientRects().length === 1 && p.offsetHeight < 48,
            size: parseFloat(getComputedStyle(p).fontSize),
          })),
        );
        assert.deepEqual(
          figures.map((f) => [f.text, f.whole]),
          [
            `999,9${NBSP}kt`,
            `1${NNBSP}234${NNBSP}000${NBSP}Gt`,
            `123${NNBSP}456,8${NBSP}km`,
            `98${NNBSP}765,4${NBSP}km`,
            `55${NNBSP}555,6${NBSP}km`,
            `1${NNBSP}234${NNBSP}567${NBSP}A4`,
            `987${NNBSP}654,3${NBSP}m³`,
          ].map((t) => [t, true]),
        );
        assert.ok(
          figures.every((f) => f.size >= 8),
          JSON.stringify(figures),
        );
        // The link's address is cut on screen, and whole on hover.
        const link = page.locator("[data-link]");
        assert.equal(await link.getAttribute("title"), await link.textContent());
      },
    },
    {
      name: "progress-one-file",
      scenario: SIGNED_IN,
      shows: "Déposez vos fichiers",
      to: async (page) => {
        await pick(page, [pickable("a.txt", 10)]);
        await page.getByRole("button", { name: "Créez votre lien Ormelvik" }).click();
        await shows(page, `Envoi de 1${NBSP}fichier...`);
      },
    },
    {
      name: "drop-long-names",
      scenario: SIGNED_IN,
      shows: "Déposez vos fichiers",
      to: async (page) => {
        await pick(page, [pickable(`${longName}${longName}.pdf`, 10), pickable("IMG_0001.jpg", 10)]);
        await shows(page, "Ajouter des fichiers");
      },
    },
  ];
  for (const c of cases) {
    it(`keeps the ${c.name} case inside 400 x 700`, T, async () => {
      const { page } = await open(c.scenario);
      await shows(page, c.shows);
      if (c.to) await c.to(page);
      await page.waitForTimeout(400);
      await screenshot(page, c.name);
      assert.deepEqual(await escapesWindow(page), []);
      if (c.check) await c.check(page);
    });
  }
});

describe("the sign-in's result pages", () => {
  const pages = fileURLToPath(new URL("../../../web/src/", import.meta.url));

  it("count down in French, one second in the singular", T, async () => {
    const context = await session.browser.newContext({ viewport: { width: 400, height: 700 } });
    session.opened.push({ context });
    // Time stands still but for the test's own steps.
    await context.clock.install({ time: 0 });
    await context.clock.pauseAt(1000);
    const page = await context.newPage();
    await page.goto("file://" + join(pages, "success.html"));
    assert.equal(await page.title(), `Vous êtes connecté à ormel.vik${NNBSP}!`);
    assert.equal(await page.locator("h1").textContent(), `Vous êtes connecté à ormel.vik${NNBSP}!`);
    const countdown = () => page.locator("#countdown").textContent();
    assert.equal(await countdown(), `Cette fenêtre se fermera dans 10${NBSP}secondes.`);
    await page.clock.runFor(8000);
    assert.equal(await countdown(), `Cette fenêtre se fermera dans 2${NBSP}secondes.`);
    await page.clock.runFor(1000);
    assert.equal(await countdown(), `Cette fenêtre se fermera dans 1${NBSP}seconde.`);
    assert.match(await page.locator("body").textContent(), /vous pouvez fermer cette fenêtre\./);

    await page.goto("file://" + join(pages, "error.html"));
    assert.equal(await page.title(), "Une erreur est survenue");
  });
});
