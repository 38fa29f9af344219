// The built page in headless Chromium, with a scripted back end.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshot, testSession } from "./harness.mjs";
import {
  CLIPBOARD_BEFORE,
  CONFIG,
  LINK,
  SIGNED_IN,
  T,
  USER,
  absent,
  button,
  calls,
  listedFiles,
  pick,
  pickable,
  press,
  settle,
  shows,
  waitCalls,
  waitHeld,
} from "./steps.mjs";

// Every page starts with a known text in the clipboard, which the browser
// shares between its pages.
const session = testSession({
  prepare: (page) => page.evaluate((text) => navigator.clipboard.writeText(text), CLIPBOARD_BEFORE),
});
const open = session.open;

async function headerButtons(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("header button")].map((b) => ({
      name: b.getAttribute("aria-label"),
      right: Math.round(document.documentElement.clientWidth - b.getBoundingClientRect().right),
    })),
  );
}

describe("start-up decision", () => {
  const paths = [
    { what: "a signed-in user goes to the drop screen", scenario: SIGNED_IN, screen: "Déposez vos fichiers", shot: "drop-empty" },
    {
      what: "automatic connection signs in without options",
      scenario: { "controller.UserConfigBindings.UserConfigGet": CONFIG({ defaultRemote: { autoConnect: true } }) },
      screen: "On vous attend ici !",
      login: { sId: "", baseUrl: "" },
    },
    {
      what: "known accounts go to the account list",
      scenario: {
        "controller.UserConfigBindings.UserConfigGet": CONFIG({ sessions: [{ id: "s1", baseUrl: "https://a.test" }] }),
        "controller.SessionBindings.SessionList": { resolve: [{ id: "s1", user: USER, baseUrl: "https://a.test" }] },
      },
      screen: "Connexions récentes",
    },
    { what: "nothing known goes to the account type", scenario: {}, screen: "Type de compte", shot: "auth-init" },
    {
      what: "a failing configuration goes to the error screen",
      scenario: { "controller.UserConfigBindings.UserConfigGet": { reject: "config unreadable" } },
      screen: "Une erreur est survenue.",
      shot: "auth-error",
      // The frame asked first, and its request is retried (1 + 2 + 4 s)
      // before the decision that awaits it sees the failure.
      wait: 15_000,
    },
  ];
  for (const p of paths) {
    it(p.what, T, async () => {
      const { page, consoleLines } = await open(p.scenario);
      await shows(page, p.screen, p.wait);
      if (p.shot) await screenshot(page, p.shot);
      const logins = await calls(page, "controller.AuthBindings.Login");
      assert.deepEqual(logins, p.login ? [[p.login]] : []);
      if (p.login) await absent(page, "Annuler");
      // The back end's error texts reach the console only.
      assert.equal(await page.getByText("config unreadable").count(), 0);
      if (p.screen === "Une erreur est survenue.") {
        assert.ok(consoleLines.some((l) => l.type === "warning" && l.text.includes("config unreadable")));
        // The frame's request and its three retries.
        assert.equal((await calls(page, "controller.UserConfigBindings.UserConfigGet")).length, 4);
      }
    });
  }

  it("shows header buttons only for a user, without sign-out under automatic connection", T, async () => {
    const { page: anonymous } = await open({});
    await shows(anonymous, "Type de compte");
    assert.deepEqual(await headerButtons(anonymous), []);
    await absent(anonymous, "Retour");

    const { page } = await open(SIGNED_IN);
    await shows(page, "Déposez vos fichiers");
    assert.deepEqual(await headerButtons(page), [
      { name: "Ouvrir le tableau de bord", right: 56 },
      { name: "Se déconnecter", right: 24 },
    ]);
    await press(page, "Ouvrir le tableau de bord");
    await waitCalls(page, "controller.UserBindings.UserOpenDashboard");

    const { page: auto } = await open({
      ...SIGNED_IN,
      "controller.UserConfigBindings.UserConfigGet": CONFIG({ defaultRemote: { autoConnect: true } }),
    });
    await shows(auto, "Déposez vos fichiers");
    assert.deepEqual(await headerButtons(auto), [{ name: "Ouvrir le tableau de bord", right: 32 }]);
  });

  it("asks for the user again every two minutes", T, async () => {
    const { page } = await open(SIGNED_IN, { clock: true });
    await shows(page, "Déposez vos fichiers");
    await page.waitForTimeout(500);
    const before = (await calls(page, "controller.UserBindings.UserGet")).length;
    await page.clock.fastForward("01:50");
    await page.waitForTimeout(300);
    assert.equal((await calls(page, "controller.UserBindings.UserGet")).length, before);
    await page.clock.fastForward("00:15");
    await waitCalls(page, "controller.UserBindings.UserGet", before + 1);
  });

  it("retries from the error screen with a new decision", T, async () => {
    const { page } = await open({
      // The first request and its three retries fail, the next one answers.
      "controller.UserConfigBindings.UserConfigGet": [...Array(4).fill({ reject: "config unreadable" }), CONFIG()],
    });
    await shows(page, "Une erreur est survenue.", 15_000);
    await shows(page, "Veuillez vérifier votre connexion internet et réessayer.");
    await press(page, "Réessayer");
    await shows(page, "Type de compte");
  });

  describe("a service that does not answer", () => {
    const KNOWN = {
      "controller.UserBindings.UserGet": "hold",
      "controller.UserConfigBindings.UserConfigGet": CONFIG({ sessions: [{ id: "s1", baseUrl: "https://a.test" }] }),
      "controller.SessionBindings.SessionList": { resolve: [{ id: "s1", user: USER, baseUrl: "https://a.test" }] },
    };
    // The page's clock: the ten seconds pass without the test waiting them.
    async function slowStart(scenario) {
      const { page, consoleLines } = await open(scenario, { clock: true });
      await shows(page, "Connexion au serveur");
      await waitHeld(page, "controller.UserBindings.UserGet");
      await page.clock.fastForward(9_000);
      await absent(page, "Réessayer");
      await page.clock.fastForward(1_500);
      await shows(page, "Réessayer");
      await shows(page, "Le serveur ne répond pas pour le moment.");
      return { page, consoleLines };
    }

    it("offers to try again after ten seconds, and the new answer decides", T, async () => {
      const { page } = await slowStart(KNOWN);
      await screenshot(page, "auth-connecting-slow");
      await press(page, "Réessayer");
      await waitCalls(page, "controller.UserBindings.UserGet", 2);
      await absent(page, "Réessayer");
      // The answer to the question given up on leads nowhere.
      await settle(page, "controller.UserBindings.UserGet", { reject: "client timeout of 60000 ms exceeded" });
      await page.waitForTimeout(300);
      await shows(page, "Connexion au serveur");
      await settle(page, "controller.UserBindings.UserGet", { resolve: USER });
      await shows(page, "Déposez vos fichiers");
    });

    it("offers the recent accounts after ten seconds", T, async () => {
      const { page } = await slowStart(KNOWN);
      await press(page, "Comptes récents");
      await shows(page, "Ajouter un compte");
      await shows(page, "Alpha");
      // The late answer does not take the user away from the list.
      await settle(page, "controller.UserBindings.UserGet", { reject: "client timeout of 60000 ms exceeded" });
      await page.waitForTimeout(300);
      await shows(page, "Ajouter un compte");
    });

    it("offers no recent accounts when none is known", T, async () => {
      const { page } = await slowStart({ "controller.UserBindings.UserGet": "hold" });
      await absent(page, "Comptes récents");
    });

    it("ends the wait for good at the back end's limit, without asking again", T, async () => {
      const { page, consoleLines } = await open(KNOWN, { clock: true });
      await waitHeld(page, "controller.UserBindings.UserGet");
      await settle(page, "controller.UserBindings.UserGet", { reject: "client timeout of 60000 ms exceeded" });
      await shows(page, "Une erreur est survenue.");
      await page.clock.fastForward(30_000);
      await page.waitForTimeout(300);
      assert.equal((await calls(page, "controller.UserBindings.UserGet")).length, 1);
      assert.ok(consoleLines.some((l) => l.type === "warning" && l.text.includes("client timeout of 60000 ms exceeded")));
    });
  });

  it("shows the connecting screen while the back end has not answered", T, async () => {
    const { page } = await open({ "controller.UserConfigBindings.UserConfigGet": "hold" });
    await shows(page, "Connexion au serveur");
    await shows(page, "Merci de patienter");
    await screenshot(page, "auth-connecting");
    await settle(page, "controller.UserConfigBindings.UserConfigGet", CONFIG());
    await shows(page, "Type de compte");
  });
});

describe("the first screen", () => {
  const WAITING = "Veuillez vous connecter à votre compte dans la fenêtre qui vient de s'ouvrir.";
  const ACCOUNTS = {
    "controller.UserConfigBindings.UserConfigGet": CONFIG({ sessions: [{ id: "s1", baseUrl: "https://a.test" }] }),
    "controller.SessionBindings.SessionList": { resolve: [{ id: "s1", user: USER, baseUrl: "https://a.test" }] },
  };
  // `late`: the back end holds that answer until the connecting screen has
  // shown. `drawn`: the screens' headings in the order frames first drew
  // them; `slides`: the screens that slid, in the order they started.
  const cases = [
    {
      what: "a signed-in user gets the drop screen at once",
      scenario: SIGNED_IN,
      text: "Déposez vos fichiers",
      drawn: ["Fichiers à envoyer"],
      slides: [],
    },
    {
      what: "known accounts get their list at once",
      scenario: ACCOUNTS,
      text: "Connexions récentes",
      drawn: ["Connexions récentes"],
      slides: [],
    },
    {
      what: "nothing known gets the account type at once",
      scenario: {},
      text: "Type de compte",
      drawn: ["Type de compte"],
      slides: [],
    },
    {
      what: "automatic connection gets the waiting screen at once",
      scenario: { "controller.UserConfigBindings.UserConfigGet": CONFIG({ defaultRemote: { autoConnect: true } }) },
      text: "On vous attend ici !",
      drawn: [WAITING],
      slides: [],
    },
    {
      what: "a late answer slides from the connecting screen",
      scenario: {},
      late: ["controller.UserConfigBindings.UserConfigGet", CONFIG()],
      text: "Type de compte",
      drawn: ["Connexion au serveur", "Type de compte"],
      slides: ["Connexion au serveur", "Type de compte"],
    },
    {
      what: "a late user slides from the connecting screen to the drop screen",
      scenario: {},
      late: ["controller.UserBindings.UserGet", { resolve: USER }],
      text: "Déposez vos fichiers",
      drawn: ["Connexion au serveur", "Fichiers à envoyer"],
      slides: ["Connexion au serveur", "Fichiers à envoyer"],
    },
    {
      what: "a late answer changes the screen without a slide when the system asks for less motion",
      scenario: {},
      late: ["controller.UserConfigBindings.UserConfigGet", CONFIG()],
      reducedMotion: "reduce",
      text: "Type de compte",
      drawn: ["Connexion au serveur", "Type de compte"],
      slides: [],
    },
  ];
  for (const c of cases) {
    it(c.what, T, async () => {
      const scenario = c.late ? { ...c.scenario, [c.late[0]]: "hold" } : c.scenario;
      const { page } = await open(scenario, { watch: true, reducedMotion: c.reducedMotion });
      if (c.late) {
        await shows(page, "Connexion au serveur");
        await waitHeld(page, c.late[0]);
        await settle(page, c.late[0], c.late[1]);
      }
      await shows(page, c.text);
      // Past any slide, and a few frames more.
      await page.waitForTimeout(400);
      const seen = await page.evaluate(() => window.__seen);
      const drawn = [...new Set(seen.frames.flat())];
      assert.deepEqual({ drawn, slides: seen.slides }, { drawn: c.drawn, slides: c.slides });
      assert.deepEqual(seen.frames.at(-1), [c.drawn.at(-1)]);
    });
  }
});

describe("sign-in", () => {
  it("signs in with the individual account and lands on the drop screen", T, async () => {
    const { page } = await open({});
    await shows(page, "Type de compte");
    await page.getByText("Compte individuel", { exact: true }).click();
    await shows(page, "Veuillez vous connecter à votre compte dans la fenêtre qui vient de s'ouvrir.");
    await screenshot(page, "auth-loading");
    assert.deepEqual(await waitCalls(page, "controller.AuthBindings.Login"), [[{ sId: "", baseUrl: "" }]]);
    // The back end now knows the user as well.
    await page.evaluate((u) => window.__fake.plan("controller.UserBindings.UserGet", { resolve: u }), USER);
    await settle(page, "controller.AuthBindings.Login", { resolve: USER });
    await shows(page, "Déposez vos fichiers");
    assert.equal((await headerButtons(page)).length, 2);
  });

  it("says on the drop screen that the account will not be kept while the configuration cannot be saved", T, async () => {
    const unsaved = "Votre compte et vos réglages ne seront pas conservés\u202f: la configuration n'a pas pu être enregistrée.";
    const { page } = await open({});
    await shows(page, "Type de compte");
    await page.getByText("Compte individuel", { exact: true }).click();
    await shows(page, "On vous attend ici !");
    // The sign-in's save fails before its answer comes.
    await page.evaluate(() => window.__fake.emit("configSaved", false));
    await page.evaluate((u) => window.__fake.plan("controller.UserBindings.UserGet", { resolve: u }), USER);
    await settle(page, "controller.AuthBindings.Login", { resolve: USER });
    await shows(page, "Déposez vos fichiers");
    await shows(page, unsaved);
    await screenshot(page, "drop-unsaved");
    // A later save writes it all.
    await page.evaluate(() => window.__fake.emit("configSaved", true));
    await absent(page, unsaved);
    await shows(page, "Déposez vos fichiers");
  });

  it("comes back to a new decision when the sign-in is cancelled", T, async () => {
    const { page } = await open({});
    await shows(page, "Type de compte");
    await page.getByText("Compte individuel", { exact: true }).click();
    await shows(page, "On vous attend ici !");
    await press(page, "Annuler");
    await waitCalls(page, "controller.AuthBindings.CancelLogin");
    await settle(page, "controller.AuthBindings.Login", { resolve: null });
    await shows(page, "Type de compte");
    assert.equal((await calls(page, "controller.AuthBindings.Login")).length, 1);
  });

  const keyrings = [
    {
      status: "no-keyring",
      notice: "Votre compte ne sera pas mémorisé\u202f: aucun trousseau de mots de passe n'est disponible.",
    },
    { status: "not-kept", notice: "Votre compte ne sera pas mémorisé\u202f: le trousseau de mots de passe ne l'a pas gardé." },
    { status: "kept" },
  ];
  for (const k of keyrings) {
    it(`says once after a sign-in whether the account is remembered (${k.status})`, T, async () => {
      const { page } = await open({ "controller.AuthBindings.KeyringStatus": { resolve: k.status } });
      await shows(page, "Type de compte");
      await page.getByText("Compte individuel", { exact: true }).click();
      await page.evaluate((u) => window.__fake.plan("controller.UserBindings.UserGet", { resolve: u }), USER);
      await settle(page, "controller.AuthBindings.Login", { resolve: USER });
      await shows(page, "Déposez vos fichiers");
      await waitCalls(page, "controller.AuthBindings.KeyringStatus");
      for (const other of keyrings) if (other.notice && other !== k) await absent(page, other.notice);
      if (!k.notice) {
        await page.waitForTimeout(300);
        assert.equal(await page.getByRole("status").count(), 0);
        return;
      }
      await shows(page, k.notice);
      await screenshot(page, `drop-keyring-${k.status}`);
      // Back on the drop screen after a failed upload: said already.
      await pick(page, [pickable("a.txt", 10)]);
      await press(page, "Créez votre lien Ormelvik");
      await waitHeld(page, "controller.LinkBindings.LinkCreate");
      await settle(page, "controller.LinkBindings.LinkCreate", { reject: "connection reset" });
      await press(page, "Réessayer");
      await shows(page, "Nombre de destinataires");
      await page.waitForTimeout(300);
      await absent(page, k.notice);
    });
  }

  describe("a keyring that asks for its password", () => {
    const LOCKED = { "controller.AuthBindings.KeyringStatus": { resolve: "locked" } };

    it("names the keyring while the start waits on it, and goes on signed out without it", T, async () => {
      const { page } = await open({ ...LOCKED, "controller.UserBindings.UserGet": "hold" });
      await shows(page, "Connexion au serveur");
      await shows(page, "Déverrouillez votre trousseau…");
      await screenshot(page, "auth-connecting-keyring");
      await page.evaluate(() => window.__fake.plan("controller.AuthBindings.KeyringStatus", { resolve: "" }));
      await press(page, "Continuer sans trousseau");
      await waitCalls(page, "controller.AuthBindings.KeyringSkip");
      await absent(page, "Déverrouillez votre trousseau…");
      // The restore ended without the token: nobody is signed in.
      await settle(page, "controller.UserBindings.UserGet", { resolve: null });
      await shows(page, "Type de compte");
    });

    it("names the keyring while a sign-in waits on it, and signs in for the run without it", T, async () => {
      const { page } = await open({});
      await shows(page, "Type de compte");
      await page.evaluate(() => window.__fake.plan("controller.AuthBindings.KeyringStatus", { resolve: "locked" }));
      await page.getByText("Compte individuel", { exact: true }).click();
      await shows(page, "On vous attend ici !");
      await shows(page, "Déverrouillez votre trousseau…");
      await screenshot(page, "auth-loading-keyring");
      await page.evaluate(() => window.__fake.plan("controller.AuthBindings.KeyringStatus", { resolve: "not-kept" }));
      await press(page, "Continuer sans trousseau");
      await waitCalls(page, "controller.AuthBindings.KeyringSkip");
      await page.evaluate((u) => window.__fake.plan("controller.UserBindings.UserGet", { resolve: u }), USER);
      await settle(page, "controller.AuthBindings.Login", { resolve: USER });
      await shows(page, "Déposez vos fichiers");
      await shows(page, "Votre compte ne sera pas mémorisé\u202f: le trousseau de mots de passe ne l'a pas gardé.");
    });
  });

  const failures = [
    { what: "a failed sign-in", outcome: { reject: "token exchange failed" }, reason: "token exchange failed" },
    { what: "a failed cancel", cancel: true, reason: "no context to cancel" },
    {
      what: "a sign-in that answers a user of the wrong form",
      outcome: { resolve: { email: 42, organization: USER.organization } },
      reason: "malformed answer: controller.AuthBindings.Login.email is 42, not a text",
    },
  ];
  for (const f of failures) {
    it(`shows the sign-in error screen after ${f.what}`, T, async () => {
      const { page, consoleLines } = await open({ "controller.AuthBindings.CancelLogin": { reject: "no context to cancel" } });
      await shows(page, "Type de compte");
      await page.getByText("Compte individuel", { exact: true }).click();
      await shows(page, "On vous attend ici !");
      if (f.cancel) await press(page, "Annuler");
      else await settle(page, "controller.AuthBindings.Login", f.outcome);
      await shows(page, "Une erreur est survenue.");
      assert.ok(consoleLines.some((l) => l.type === "warning" && l.text.includes(f.reason)));
      await absent(page, f.reason);
    });
  }
});

describe("account screens", () => {
  it("lists the known accounts, replacing a logo that fails with the building", T, async () => {
    const sessions = [
      { id: "s1", user: USER, baseUrl: `${session.origin}/logos` },
      {
        id: "s2",
        user: { email: "max@beta.test", organization: { id: 8, name: "Beta", logoImageName: "gone.png" } },
        baseUrl: `${session.origin}/logos`,
      },
      { id: "s3", baseUrl: `${session.origin}/logos` },
    ];
    const { page } = await open({
      "controller.UserConfigBindings.UserConfigGet": CONFIG({ sessions }),
      "controller.SessionBindings.SessionList": { resolve: sessions },
    });
    await shows(page, "Connexions récentes");
    await page.waitForFunction(() => document.querySelectorAll("ul li button").length === 3);
    await page.waitForTimeout(300);
    await screenshot(page, "auth-select");
    const cards = await page.evaluate(() =>
      [...document.querySelectorAll("ul li button")].map((b) => {
        const img = b.querySelector("img");
        return {
          text: b.innerText.trim(),
          logo: img ? { alt: img.alt, loaded: img.complete && img.naturalWidth > 0 } : null,
          icon: !!b.querySelector("svg"),
        };
      }),
    );
    assert.deepEqual(cards, [
      { text: "Alpha\nlea@alpha.test", logo: { alt: "", loaded: true }, icon: false },
      { text: "Beta\nmax@beta.test", logo: null, icon: true },
      { text: "", logo: null, icon: true },
    ]);
    await page.getByText("max@beta.test").click();
    assert.deepEqual(await waitCalls(page, "controller.AuthBindings.Login"), [[{ sId: "s2", baseUrl: "" }]]);
  });

  it("moves between the list, the added account type and the organisation address", T, async () => {
    const sessions = [{ id: "s1", user: USER, baseUrl: "https://a.test" }];
    const { page } = await open({
      "controller.UserConfigBindings.UserConfigGet": CONFIG({ sessions }),
      "controller.SessionBindings.SessionList": { resolve: sessions },
    });
    await shows(page, "Connexions récentes");
    await press(page, "Ajouter un compte");
    await shows(page, "Ajouter un compte");
    await screenshot(page, "auth-add");
    await press(page, "Retour");
    await shows(page, "Connexions récentes");
    await press(page, "Ajouter un compte");
    await shows(page, "Compte organisation");
    await page.getByText("Entreprise", { exact: true }).click();
    await shows(page, "Adresse Ormel.Vik de votre entreprise");
    await screenshot(page, "auth-organization");
    await press(page, "Retour");
    await shows(page, "Ajouter un compte");
  });

  it("goes on to the account type when the account list is empty", T, async () => {
    const { page } = await open({
      "controller.UserConfigBindings.UserConfigGet": CONFIG({ sessions: [{ id: "gone", baseUrl: "https://a.test" }] }),
      "controller.SessionBindings.SessionList": { resolve: null },
    });
    await shows(page, "Type de compte");
  });

  it("signs in at a company address only when the field holds an absolute URL or nothing", T, async () => {
    // Each round types its entries on one page, in order; only the last one
    // may start a sign-in.
    const rounds = [
      [
        { typed: "pas une adresse", login: null },
        { typed: "corp.test", login: null },
        { typed: "https://ormelvik.corp.test", login: "https://ormelvik.corp.test", key: "Enter" },
      ],
      [{ typed: "", login: "" }],
    ];
    for (const round of rounds) {
      const { page } = await open({});
      await shows(page, "Type de compte");
      await page.getByText("Entreprise", { exact: true }).click();
      await shows(page, "Adresse Ormel.Vik de votre entreprise");
      const field = page.getByLabel("Adresse Ormel.Vik de votre entreprise");
      for (const e of round) {
        await field.fill(e.typed);
        if (e.key) await field.press(e.key);
        else await press(page, "Ajouter");
        if (e.login === null) {
          await page.waitForTimeout(300);
          assert.deepEqual(await calls(page, "controller.AuthBindings.Login"), [], e.typed);
          assert.equal(await field.evaluate((f) => f.validity.valid), false);
          await shows(page, "Adresse Ormel.Vik de votre entreprise");
        } else {
          assert.deepEqual(await waitCalls(page, "controller.AuthBindings.Login"), [[{ sId: "", baseUrl: e.login }]]);
          await shows(page, "On vous attend ici !");
        }
      }
    }
  });
});

function decodeWrites(writes) {
  return Buffer.concat((writes || []).map((w) => Buffer.from(w, "base64")));
}

describe("transfer", () => {
  it("gathers files and recipients, uploads with progress and shows the success screen", T, async () => {
    const { page } = await open(SIGNED_IN);
    await shows(page, "Déposez vos fichiers");
    const create = button(page, "Créez votre lien Ormelvik");
    assert.equal(await create.isDisabled(), true);

    const big = pickable("rapport annuel.pdf", 700_000);
    const small = pickable("note.txt", 1200);
    const empty = pickable("vide.txt", 0);
    await pick(page, [big, small]);
    await pick(page, [small, empty]);
    await page.getByText("Ajouter des fichiers").waitFor();
    assert.equal(await create.isDisabled(), false);
    // The same file twice is listed twice; removing one entry keeps the other.
    const chips = async () => (await listedFiles(page)).map((f) => f.name);
    assert.deepEqual(await chips(), ["rapport annuel.pdf", "note.txt", "note.txt", "vide.txt"]);
    await page.getByRole("button", { name: "Retirer note.txt" }).nth(1).click();
    assert.deepEqual(await chips(), ["rapport annuel.pdf", "note.txt", "vide.txt"]);

    const count = page.getByLabel("Nombre de destinataires");
    await press(page, "Un destinataire de moins");
    assert.equal(await count.inputValue(), "1");
    for (let i = 0; i < 3; i++) await press(page, "Un destinataire de plus");
    assert.equal(await count.inputValue(), "4");
    for (const [typed, shown] of [
      ["0", "1"],
      ["-3", "1"],
      ["12", "12"],
      ["2.5", "2"],
    ]) {
      await count.fill(typed);
      await count.blur();
      assert.equal(await count.inputValue(), shown, typed);
    }
    await screenshot(page, "drop-files");

    await page.evaluate(() => window.__fake.plan("controller.UploadBindings.WriteFileChunk", { resolve: null }));
    await create.click();
    await shows(page, "Création du lien en cours...");
    await shows(page, "Envoi de 3\u00a0fichiers...");
    await shows(page, "0\u202f%");
    await page.evaluate(() => window.__fake.emit("progress", 0.424));
    await shows(page, "42\u202f%");
    await screenshot(page, "progress");

    await waitCalls(page, "controller.UploadBindings.CloseFile", 3);
    const link = (await calls(page, "controller.LinkBindings.LinkCreate"))[0][0];
    assert.deepEqual(link, {
      documents: [
        { key: "file1", filename: "rapport annuel.pdf", fileSize: 700_000 },
        { key: "file2", filename: "note.txt", fileSize: 1200 },
        { key: "file3", filename: "vide.txt", fileSize: 0 },
      ],
      recipientCount: 2,
    });
    assert.deepEqual(await calls(page, "controller.UploadBindings.Init"), [[["file1", "file2", "file3"]]]);
    const fed = await page.evaluate(() => ({ writes: window.__fake.writes, max: window.__fake.maxPendingWrites }));
    assert.ok(decodeWrites(fed.writes.file1).equals(big.buffer), "first file's bytes");
    assert.ok(decodeWrites(fed.writes.file2).equals(small.buffer), "second file's bytes");
    assert.equal(fed.writes.file3, undefined, "no write for 0 bytes");
    assert.equal(fed.max, 1);
    assert.deepEqual(await calls(page, "controller.UploadBindings.CloseFile"), [["file1"], ["file2"], ["file3"]]);

    await settle(page, "controller.LinkBindings.LinkCreate", { resolve: { status: "success", data: LINK } });
    await shows(page, "Vos fichiers ont bien été enregistrés.");
    await screenshot(page, "success");
    for (const text of ["Bravo\u202f!", "de CO₂e", "cumulés", "Le lien a directement été copié dans votre presse-papier."]) {
      await shows(page, text);
    }
    assert.equal(await page.locator("[data-link]").innerText(), LINK.url);
    assert.equal(
      (await page.locator("p", { hasText: "Votre lien" }).innerText()).replace(/\s+/g, " "),
      "Votre lien ormel.vik vous permet de réaliser des économies de CO₂e",
    );
    assert.equal(await page.locator('[data-figure="spared"]').innerText(), "1,2\u00a0kg");
    assert.equal(await page.locator('[data-figure="cumulated"]').innerText(), "3,5\u00a0Gt");
    const counters = await page.evaluate(() =>
      [...document.querySelectorAll("[data-counter]")].map((c) => ({
        icon: c.querySelector("img").getAttribute("src").split("/").pop(),
        figure: c.innerText.replace(/\s+/g, " ").trim(),
      })),
    );
    assert.deepEqual(counters, [
      { icon: "plane.svg", figure: "1,5 km" },
      { icon: "train.svg", figure: "200 m" },
      { icon: "page.svg", figure: "1 A4" },
      { icon: "water.svg", figure: "12,3 m³" },
      { icon: "plane.svg", figure: "12 m" },
    ]);
    // The success screen stands without the frame, once the frame has slid out.
    await page.locator("header").waitFor({ state: "detached" });
    assert.equal(await page.locator("header").count(), 0);

    // Through the window shell, which hands it to the desktop at the end.
    const clip = await page.evaluate(async () => ({
      web: await navigator.clipboard.readText(),
      native: window.__fake.nativeClipboard,
    }));
    assert.deepEqual(clip, { web: CLIPBOARD_BEFORE, native: [LINK.text] });

    await press(page, "Envoyer par email");
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), ["mailto:?body=" + encodeURIComponent(LINK.text)]);
    await press(page, "Recommencer");
    await shows(page, "Déposez vos fichiers");
    assert.equal(await page.locator("header").count(), 1);
  });

  it("starts the link and the first file's bytes before the progress screen, and shows the outcome at once", T, async () => {
    const { page } = await open(SIGNED_IN, { clock: true });
    await shows(page, "Déposez vos fichiers");
    await pick(page, [pickable("a.txt", 10)]);
    // Whether the progress screen was already in the page when the link was asked for.
    await page.evaluate(() => {
      const link = window.backend.controller.LinkBindings;
      const create = link.LinkCreate;
      link.LinkCreate = (...args) => {
        window.__screenAtLink = document.body.textContent.includes("Création du lien en cours...");
        return create(...args);
      };
    });
    // From here on the page's time moves only by the test's steps.
    await page.clock.pauseAt(Date.now() + 60_000);
    const step = async (what, done) => {
      for (let i = 0; i < 20 && !(await page.evaluate(done)); i++) await page.clock.runFor(5);
      assert.ok(await page.evaluate(done), what);
    };
    await button(page, "Créez votre lien Ormelvik").click();
    await step("the link asked for", () => window.__fake.heldCount("controller.LinkBindings.LinkCreate") > 0);
    assert.equal(await page.evaluate(() => window.__screenAtLink), false);
    await step("the progress screen", () => document.body.textContent.includes("Création du lien en cours..."));
    await step("the file fed", () => window.__fake.callsOf("controller.UploadBindings.CloseFile").length > 0);
    await settle(page, "controller.LinkBindings.LinkCreate", { resolve: { status: "success", data: LINK } });
    // At most 100 ms of the page's time: the clipboard's answer, the route.
    await step("the success text", () => document.body.textContent.includes("Vos fichiers ont bien été enregistrés."));
    await page.clock.resume();
    await shows(page, "Bravo\u202f!");
  });

  it("keeps the success screen until the user leaves it, however long the upload took", T, async () => {
    const { page } = await open(SIGNED_IN, { clock: true });
    await shows(page, "Déposez vos fichiers");
    await pick(page, [pickable("a.txt", 10)]);
    await press(page, "Créez votre lien Ormelvik");
    await waitCalls(page, "controller.UploadBindings.CloseFile");
    // The upload ends near the five minutes after the drop screen went.
    await page.clock.fastForward("04:55");
    await settle(page, "controller.LinkBindings.LinkCreate", { resolve: { status: "success", data: LINK } });
    await shows(page, "Bravo\u202f!");
    for (const minutes of ["01:00", "10:00"]) {
      await page.clock.fastForward(minutes);
      await page.waitForTimeout(300);
      await shows(page, "Bravo\u202f!");
      assert.equal(await page.getByText("Déposez vos fichiers").count(), 0);
    }
    await press(page, "Recommencer");
    await shows(page, "Déposez vos fichiers");
  });

  it("says the link is not in the clipboard when it is not, and copies it again", T, async () => {
    const { page } = await open({ ...SIGNED_IN, clipboard: "refuse" });
    await shows(page, "Déposez vos fichiers");
    await pick(page, [pickable("a.txt", 10)]);
    await press(page, "Créez votre lien Ormelvik");
    await shows(page, "Envoi de 1\u00a0fichier...");
    await waitCalls(page, "controller.UploadBindings.CloseFile");
    await settle(page, "controller.LinkBindings.LinkCreate", { resolve: { status: "success", data: LINK } });
    await shows(page, "Le lien n’a pas pu être copié dans votre presse-papier.");
    await absent(page, "Le lien a directement été copié dans votre presse-papier.");
    assert.equal(await page.locator("[data-link]").innerText(), LINK.url);
    await screenshot(page, "success-not-copied");
    await press(page, "Copier le lien");
    await shows(page, "Le lien a directement été copié dans votre presse-papier.");
    assert.deepEqual(await page.evaluate(() => window.__fake.nativeClipboard), [LINK.text, LINK.text]);
  });

  // The shell keeps a link for the window's focus (Wayland) and says so by
  // the "clipboard" event once the link is in; the user may come back
  // before the success screen shows or while it does.
  for (const when of ["while the success screen shows", "before the success screen shows"]) {
    it(`says the link is copied once a copy that waited for the focus is done, ${when}`, T, async () => {
      const { page } = await open({ ...SIGNED_IN, clipboard: "refuse" });
      await shows(page, "Déposez vos fichiers");
      await pick(page, [pickable("a.txt", 10)]);
      await press(page, "Créez votre lien Ormelvik");
      await waitCalls(page, "controller.UploadBindings.CloseFile");
      await settle(page, "controller.LinkBindings.LinkCreate", { resolve: { status: "success", data: LINK } });
      const late = (text) => page.evaluate((t) => window.__fake.emit("clipboard", t), text);
      if (when.startsWith("before")) {
        await page.waitForFunction(() => window.__fake.nativeClipboard.length === 1);
        await late(LINK.text);
      }
      await shows(page, "Bravo\u202f!");
      if (when.startsWith("while")) {
        await shows(page, "Le lien n’a pas pu être copié dans votre presse-papier.");
        // Another text reaching the clipboard says nothing of this link.
        await late("un autre texte");
        await page.waitForTimeout(100);
        await shows(page, "Le lien n’a pas pu être copié dans votre presse-papier.");
        await late(LINK.text);
      }
      await shows(page, "Le lien a directement été copié dans votre presse-papier.");
      await absent(page, "Le lien n’a pas pu être copié dans votre presse-papier.");
      assert.deepEqual(await page.evaluate(() => window.__fake.nativeClipboard), [LINK.text]);
    });
  }

  const failures = [
    {
      what: "a 413 answer shows the service's detail and the quota hint",
      outcome: {
        resolve: {
          status: "error",
          error: { status: 413, class: "QuotaExceeded", title: "Quota", detail: "Vous avez atteint votre quota de liens." },
        },
      },
      title: "Vous avez atteint votre quota de liens.",
      description: "Veuillez supprimer des liens précédents ou contacter un administrateur pour continuer.",
      shot: "upload-error-413",
    },
    {
      what: "another error answer shows the general texts",
      outcome: { resolve: { status: "error", error: { status: 500, detail: "Internal" } } },
      title: "Une erreur est survenue.",
      description: "Veuillez vérifier votre connexion internet et réessayer.",
    },
    {
      what: "a rejected link creation shows the general texts",
      outcome: { reject: "connection reset" },
      title: "Une erreur est survenue.",
      description: "Veuillez vérifier votre connexion internet et réessayer.",
    },
    {
      what: "a link answer of the wrong form shows the general texts",
      outcome: { resolve: { status: "success", data: { ...LINK, userCarbon: "3.5e15" } } },
      title: "Une erreur est survenue.",
      description: "Veuillez vérifier votre connexion internet et réessayer.",
    },
    {
      what: "an answer of unknown status ends on the error screen",
      outcome: { resolve: { status: "pending" } },
      title: "Une erreur est survenue.",
      description: "Veuillez vérifier votre connexion internet et réessayer.",
    },
  ];
  for (const f of failures) {
    it(`${f.what}, and the drop screen comes back with the files`, T, async () => {
      const { page } = await open(SIGNED_IN);
      await shows(page, "Déposez vos fichiers");
      await pick(page, [pickable("contrat.pdf", 2000)]);
      await press(page, "Un destinataire de plus");
      await press(page, "Créez votre lien Ormelvik");
      await waitCalls(page, "controller.UploadBindings.CloseFile");
      await settle(page, "controller.LinkBindings.LinkCreate", f.outcome);
      await shows(page, f.title);
      await shows(page, f.description);
      if (f.shot) await screenshot(page, f.shot);
      assert.deepEqual(await page.evaluate(() => window.__fake.nativeClipboard), []);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), CLIPBOARD_BEFORE);
      await press(page, "Réessayer");
      await shows(page, "Nombre de destinataires");
      const chips = (await listedFiles(page)).map((f) => f.name);
      assert.deepEqual(chips, ["contrat.pdf"]);
      assert.equal(await page.getByLabel("Nombre de destinataires").inputValue(), "2");
    });
  }

  it("shows the texts of the upload that just ended, not of an older 413", T, async () => {
    const { page } = await open(SIGNED_IN);
    await shows(page, "Déposez vos fichiers");
    const quota = { status: "error", error: { status: 413, detail: "Quota atteint." } };
    for (const outcome of [{ resolve: quota }, { reject: "connection reset" }]) {
      if (outcome.resolve) await pick(page, [pickable("a.txt", 10)]);
      await shows(page, "a.txt");
      await press(page, "Créez votre lien Ormelvik");
      await waitCalls(page, "controller.LinkBindings.LinkCreate", outcome.reject ? 2 : 1);
      await waitHeld(page, "controller.LinkBindings.LinkCreate");
      await settle(page, "controller.LinkBindings.LinkCreate", outcome);
      await shows(page, "Réessayer");
      if (outcome.resolve) {
        await shows(page, "Quota atteint.");
        await press(page, "Réessayer");
        await shows(page, "Nombre de destinataires");
      }
    }
    await shows(page, "Une erreur est survenue.");
    await absent(page, "Quota atteint.");
  });

  it("cancels at once on screen, and comes back to the drop screen with the files, without clipboard", T, async () => {
    const { page } = await open(SIGNED_IN);
    await shows(page, "Déposez vos fichiers");
    await page.evaluate(() => window.__fake.plan("controller.UploadBindings.WriteFileChunk", "hold"));
    await pick(page, [pickable("long.bin", 300_000)]);
    await press(page, "Un destinataire de plus");
    await press(page, "Créez votre lien Ormelvik");
    await shows(page, "Création du lien en cours...");
    await waitHeld(page, "controller.UploadBindings.WriteFileChunk");
    // No sign-out while the upload runs.
    assert.deepEqual(await headerButtons(page), [{ name: "Ouvrir le tableau de bord", right: 32 }]);
    await press(page, "Annuler");
    await shows(page, "Annulation…");
    assert.equal(await button(page, "Annulation…").isDisabled(), true);
    await screenshot(page, "progress-canceling");
    await waitCalls(page, "controller.LinkBindings.Cancel");
    // The back end has answered the creation "canceled"; the transfer ends
    // once its pending write has ended too.
    await page.waitForTimeout(700);
    await shows(page, "Annulation…");
    await settle(page, "controller.UploadBindings.WriteFileChunk", { reject: "context canceled" });
    await shows(page, "Nombre de destinataires");
    assert.deepEqual(
      (await listedFiles(page)).map((f) => f.name),
      ["long.bin"],
    );
    assert.equal(await page.getByLabel("Nombre de destinataires").inputValue(), "2");
    assert.equal((await headerButtons(page)).length, 2);
    assert.deepEqual(await page.evaluate(() => window.__fake.nativeClipboard), []);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), CLIPBOARD_BEFORE);
    // The canceled transfer's file was closed, and nothing else of it went on.
    assert.deepEqual(await calls(page, "controller.UploadBindings.CloseFile"), [["file1"]]);
    assert.equal((await calls(page, "controller.UploadBindings.WriteFileChunk")).length, 1);
  });

  it("says that files handed over during an upload wait for the next one, and asks for them again", T, async () => {
    const { page } = await open(SIGNED_IN);
    await shows(page, "Déposez vos fichiers");
    const asked = () => page.evaluate(() => window.__fake.dropZonesShown || 0);
    assert.equal(await asked(), 1);
    await page.evaluate(() => window.__fake.plan("controller.UploadBindings.WriteFileChunk", "hold"));
    await pick(page, [pickable("long.bin", 300_000)]);
    await press(page, "Créez votre lien Ormelvik");
    await shows(page, "Création du lien en cours...");
    await absent(page, "au prochain envoi.");
    // What the shell says when the files it was handed found no drop zone.
    for (const [count, said] of [
      [1, "1\u00a0fichier sera ajouté au prochain envoi."],
      [3, "3\u00a0fichiers seront ajoutés au prochain envoi."],
    ]) {
      await page.evaluate((n) => window.dispatchEvent(new CustomEvent("shell-files-waiting", { detail: n })), count);
      await shows(page, said);
    }
    await press(page, "Annuler");
    await settle(page, "controller.UploadBindings.WriteFileChunk", { reject: "context canceled" });
    await shows(page, "Nombre de destinataires");
    // The drop screen that shows again asks for them.
    assert.equal(await asked(), 2);
  });

  it("never starts the link creation when canceled while the files are announced", T, async () => {
    const { page } = await open({ ...SIGNED_IN, "controller.UploadBindings.Init": "hold" });
    await shows(page, "Déposez vos fichiers");
    await pick(page, [pickable("a.txt", 10)]);
    await press(page, "Créez votre lien Ormelvik");
    await waitHeld(page, "controller.UploadBindings.Init");
    await press(page, "Annuler");
    await shows(page, "Annulation…");
    await settle(page, "controller.UploadBindings.Init", { resolve: null });
    await shows(page, "Nombre de destinataires");
    assert.deepEqual(await calls(page, "controller.LinkBindings.LinkCreate"), []);
    assert.deepEqual(await calls(page, "controller.UploadBindings.WriteFileChunk"), []);
    assert.deepEqual(
      (await listedFiles(page)).map((f) => f.name),
      ["a.txt"],
    );
  });

  it("names a file that can no longer be read and lets the user take it out", T, async () => {
    const root = mkdtempSync(join(tmpdir(), "page-gone-"));
    const gone = join(root, "déplacé.pdf");
    writeFileSync(gone, randomBytes(5000));
    try {
      const { page } = await open(SIGNED_IN);
      await shows(page, "Déposez vos fichiers");
      await pick(page, [pickable("a.txt", 10)]);
      await page.locator('input[name="file"]').setInputFiles([gone]);
      await shows(page, "déplacé.pdf");
      rmSync(gone);
      await press(page, "Créez votre lien Ormelvik");
      await shows(page, "Le fichier «\u202fdéplacé.pdf\u202f» ne peut plus être lu.");
      await shows(page, "Il a peut-être été déplacé ou supprimé\u202f: retirez-le de la liste pour continuer.");
      await screenshot(page, "upload-error-unreadable");
      // The link creation was canceled, not left waiting for its bytes.
      assert.equal((await calls(page, "controller.LinkBindings.Cancel")).length, 1);
      await press(page, "Réessayer");
      await shows(page, "Nombre de destinataires");
      const flagged = page.locator('ul[aria-label="Fichiers à envoyer"] li[aria-invalid="true"]');
      await flagged.waitFor();
      await screenshot(page, "drop-unreadable");
      assert.deepEqual(await flagged.locator("[data-file-name] .sr-only").allTextContents(), ["déplacé.pdf"]);
      await page.getByRole("button", { name: "Retirer déplacé.pdf" }).click();
      assert.deepEqual(
        (await listedFiles(page)).map((f) => f.name),
        ["a.txt"],
      );
      await press(page, "Créez votre lien Ormelvik");
      await waitCalls(page, "controller.LinkBindings.LinkCreate", 2);
      const second = (await calls(page, "controller.LinkBindings.LinkCreate"))[1][0];
      assert.deepEqual(
        second.documents.map((d) => d.filename),
        ["a.txt"],
      );
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("takes a dropped folder with its sub-folders, the loose files first", T, async () => {
    const root = mkdtempSync(join(tmpdir(), "page-drop-"));
    mkdirSync(join(root, "dossier", "sous-dossier"), { recursive: true });
    writeFileSync(join(root, "dossier", "un.txt"), "un");
    writeFileSync(join(root, "dossier", "sous-dossier", "profond.txt"), "profond");
    writeFileSync(join(root, "seul.txt"), "seul");
    try {
      const { page, context } = await open(SIGNED_IN);
      await shows(page, "Déposez vos fichiers");
      // A drag from outside the page, as the window system delivers it.
      const cdp = await context.newCDPSession(page);
      const box = await page.getByText("Déposez vos fichiers").boundingBox();
      const at = { x: box.x + box.width / 2, y: box.y };
      const data = { items: [], files: [join(root, "dossier"), join(root, "seul.txt")], dragOperationsMask: 1 };
      await cdp.send("Input.dispatchDragEvent", { type: "dragEnter", ...at, data });
      await cdp.send("Input.dispatchDragEvent", { type: "dragOver", ...at, data });
      await shows(page, "Déposez pour ajouter");
      await screenshot(page, "drop-dragging");
      await cdp.send("Input.dispatchDragEvent", { type: "drop", ...at, data });
      await shows(page, "profond.txt");
      await absent(page, "Déposez pour ajouter");
      assert.deepEqual(await listedFiles(page), [
        { folder: "", name: "seul.txt" },
        { folder: "dossier", name: "un.txt" },
        { folder: "dossier/sous-dossier", name: "profond.txt" },
      ]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("opens the file picker from the keyboard", T, async () => {
    const { page } = await open(SIGNED_IN);
    await shows(page, "Déposez vos fichiers");
    const chooser = page.waitForEvent("filechooser", { timeout: 5000 });
    await button(page, "Choisir des fichiers").focus();
    await page.keyboard.press("Enter");
    const picker = await chooser;
    assert.equal(picker.isMultiple(), true);
  });
});

describe("sign-out", () => {
  it("goes back to the account screens once the user is gone", T, async () => {
    const sessions = [{ id: "s1", user: USER, baseUrl: "https://a.test" }];
    const { page } = await open({
      ...SIGNED_IN,
      "controller.UserConfigBindings.UserConfigGet": CONFIG({ sessions }),
      "controller.SessionBindings.SessionList": { resolve: sessions },
    });
    await shows(page, "Déposez vos fichiers");
    await page.evaluate(() => window.__fake.plan("controller.UserBindings.UserGet", { resolve: null }));
    await press(page, "Se déconnecter");
    await waitCalls(page, "controller.AuthBindings.Logout");
    await shows(page, "Connexions récentes");
    assert.deepEqual(await headerButtons(page), []);
  });

  it("keeps the user through failed user queries, and leaves only when nobody is signed in", T, async () => {
    const { page } = await open(SIGNED_IN, { clock: true });
    await shows(page, "Déposez vos fichiers");
    await pick(page, [pickable("a.txt", 10)]);
    const asked = (await calls(page, "controller.UserBindings.UserGet")).length;
    await page.evaluate(() => window.__fake.plan("controller.UserBindings.UserGet", { reject: 'Get "/api/auth/me": timeout' }));
    await page.clock.fastForward("02:05");
    await waitCalls(page, "controller.UserBindings.UserGet", asked + 1);
    // and its retries
    await page.clock.fastForward("00:10");
    await waitCalls(page, "controller.UserBindings.UserGet", asked + 2);
    await page.waitForTimeout(300);
    await shows(page, "a.txt");
    assert.equal((await headerButtons(page)).length, 2);
    await page.evaluate(() => window.__fake.plan("controller.UserBindings.UserGet", { resolve: null }));
    await page.clock.fastForward("02:05");
    await shows(page, "Type de compte");
  });

  it("changes nothing when the sign-out fails", T, async () => {
    const { page } = await open({ ...SIGNED_IN, "controller.AuthBindings.Logout": { reject: "keyring locked" } });
    await shows(page, "Déposez vos fichiers");
    await press(page, "Se déconnecter");
    await waitCalls(page, "controller.AuthBindings.Logout");
    await page.waitForTimeout(500);
    await shows(page, "Déposez vos fichiers");
    assert.equal((await headerButtons(page)).length, 2);
  });
});
