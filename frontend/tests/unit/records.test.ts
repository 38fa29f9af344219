import { describe, expect, it } from "vitest";
import type { BoundMethod } from "../../src/backend/bound-methods";
import { callBound, type WindowBackend } from "../../src/backend/bridge";
import { MalformedAnswer } from "../../src/backend/json-shape";

// A back end whose one method answers `answer`.
function answering(method: BoundMethod, answer: unknown): WindowBackend {
  const [pkg, object, name] = method.split(".");
  const backend: Record<string, any> = { controller: {}, model: {}, runtime: {} };
  backend[pkg][object] = { [name]: async () => answer };
  return backend as WindowBackend;
}

// Calls the method without arguments: only its answer is under test here.
const ask = (method: BoundMethod, answer: unknown) => (callBound as any)(answering(method, answer), method);

const USER_GET = "controller.UserBindings.UserGet";
const LOGIN = "controller.AuthBindings.Login";
const SESSIONS = "controller.SessionBindings.SessionList";
const CONFIG_GET = "controller.UserConfigBindings.UserConfigGet";
const CONFIG_SET = "controller.UserConfigBindings.UserConfigSet";
const LINK = "controller.LinkBindings.LinkCreate";

type Refused = { method: BoundMethod; answer: unknown; where: string };
const refused: Refused[] = [
  // User
  { method: USER_GET, answer: "lea@alpha.test", where: USER_GET },
  { method: USER_GET, answer: [], where: USER_GET },
  { method: LOGIN, answer: { email: 7 }, where: `${LOGIN}.email` },
  { method: USER_GET, answer: { email: "a@b.c", organization: null }, where: `${USER_GET}.organization` },
  { method: USER_GET, answer: { organization: { id: "7" } }, where: `${USER_GET}.organization.id` },
  { method: USER_GET, answer: { organization: { id: 7.5 } }, where: `${USER_GET}.organization.id` },
  { method: LOGIN, answer: { organization: { name: null } }, where: `${LOGIN}.organization.name` },
  { method: LOGIN, answer: { organization: { logoImageName: ["a.png"] } }, where: `${LOGIN}.organization.logoImageName` },
  // Sessions
  { method: SESSIONS, answer: {}, where: SESSIONS },
  { method: SESSIONS, answer: "[]", where: SESSIONS },
  { method: SESSIONS, answer: [{ id: "s1" }, null], where: `${SESSIONS}[1]` },
  { method: SESSIONS, answer: [{ id: 1 }], where: `${SESSIONS}[0].id` },
  { method: SESSIONS, answer: [{ id: "s1", user: "lea" }], where: `${SESSIONS}[0].user` },
  {
    method: SESSIONS,
    answer: [{ id: "s1", user: { organization: { description: 0 } } }],
    where: `${SESSIONS}[0].user.organization.description`,
  },
  { method: SESSIONS, answer: [{ id: "s1", baseUrl: null }], where: `${SESSIONS}[0].baseUrl` },
  // Configuration
  { method: CONFIG_GET, answer: null, where: CONFIG_GET },
  { method: CONFIG_GET, answer: undefined, where: CONFIG_GET },
  { method: CONFIG_GET, answer: '{"sessions":[]}', where: CONFIG_GET },
  { method: CONFIG_GET, answer: { sessions: {} }, where: `${CONFIG_GET}.sessions` },
  { method: CONFIG_GET, answer: { defaultRemote: [] }, where: `${CONFIG_GET}.defaultRemote` },
  { method: CONFIG_GET, answer: { defaultRemote: { autoConnect: "true" } }, where: `${CONFIG_GET}.defaultRemote.autoConnect` },
  { method: CONFIG_GET, answer: { defaultRemote: { autoConnect: 1 } }, where: `${CONFIG_GET}.defaultRemote.autoConnect` },
  { method: CONFIG_GET, answer: { defaultRemote: { baseUrl: 443 } }, where: `${CONFIG_GET}.defaultRemote.baseUrl` },
  { method: CONFIG_GET, answer: { defaultRemote: { oauth2Config: "x" } }, where: `${CONFIG_GET}.defaultRemote.oauth2Config` },
  {
    method: CONFIG_SET,
    answer: { defaultRemote: { oauth2Config: { ClientID: 1 } } },
    where: `${CONFIG_SET}.defaultRemote.oauth2Config.ClientID`,
  },
  { method: CONFIG_SET, answer: { sessions: [{ user: { email: false } }] }, where: `${CONFIG_SET}.sessions[0].user.email` },
  // Link creation
  { method: LINK, answer: null, where: LINK },
  { method: LINK, answer: { status: 200 }, where: `${LINK}.status` },
  { method: LINK, answer: { status: "success", data: "https://s.test/l/1" }, where: `${LINK}.data` },
  { method: LINK, answer: { status: "success", data: { url: 1 } }, where: `${LINK}.data.url` },
  { method: LINK, answer: { status: "success", data: { text: null } }, where: `${LINK}.data.text` },
  { method: LINK, answer: { status: "success", data: { userCarbon: "12" } }, where: `${LINK}.data.userCarbon` },
  { method: LINK, answer: { status: "success", data: { sparedCarbon: Infinity } }, where: `${LINK}.data.sparedCarbon` },
  { method: LINK, answer: { status: "success", data: { counters: {} } }, where: `${LINK}.data.counters` },
  {
    method: LINK,
    answer: { status: "success", data: { counters: [{ name: "car", value: "10" }] } },
    where: `${LINK}.data.counters[0].value`,
  },
  { method: LINK, answer: { status: "success", data: { counters: [{ name: 3 }] } }, where: `${LINK}.data.counters[0].name` },
  { method: LINK, answer: { status: "success", data: { counters: [{ unit: {} }] } }, where: `${LINK}.data.counters[0].unit` },
  { method: LINK, answer: { status: "error", error: 413 }, where: `${LINK}.error` },
  { method: LINK, answer: { status: "error", error: { status: "413" } }, where: `${LINK}.error.status` },
  { method: LINK, answer: { status: "error", error: { detail: ["Quota"] } }, where: `${LINK}.error.detail` },
  { method: LINK, answer: { status: "error", error: { class: null } }, where: `${LINK}.error.class` },
  { method: LINK, answer: { status: "error", error: { title: 1 } }, where: `${LINK}.error.title` },
  // Texts and methods without a value
  { method: "controller.UploadBindings.Init", answer: 42, where: "controller.UploadBindings.Init" },
  { method: "model.Config.GetOS", answer: null, where: "model.Config.GetOS" },
  { method: "model.Config.GetVersion", answer: 0.41, where: "model.Config.GetVersion" },
  { method: "controller.LinkBindings.Cancel", answer: "ok", where: "controller.LinkBindings.Cancel" },
];

describe("an answer of the wrong form", () => {
  it.each(refused)("$where: $answer is refused", async (c) => {
    const error = await ask(c.method, c.answer).then(
      (value: unknown) => ({ resolved: value }),
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(MalformedAnswer);
    expect(error.where).toBe(c.where);
  });
});

const emptyOrganization = { id: 0, name: "", description: "", logoImageName: "" };

type Read = { what: string; method: BoundMethod; answer: unknown; read: unknown };
const read: Read[] = [
  {
    what: "a link as the back end writes it comes through whole",
    method: LINK,
    answer: JSON.parse(
      '{"status":"success","data":{"url":"https://s.test/l/1","text":"Voici : https://s.test/l/1","userCarbon":12.5,' +
        '"sparedCarbon":3,"counters":[{"name":"car","value":10,"unit":"km"}]},"error":null}',
    ),
    read: {
      status: "success",
      data: {
        url: "https://s.test/l/1",
        text: "Voici : https://s.test/l/1",
        userCarbon: 12.5,
        sparedCarbon: 3,
        counters: [{ name: "car", value: 10, unit: "km" }],
      },
      error: null,
    },
  },
  {
    what: "missing keys take their empty values and unknown keys are left aside",
    method: LINK,
    answer: { status: "error", error: { status: 413, detail: "Quota", retryAfter: 60 }, extra: true },
    read: { status: "error", data: null, error: { status: 413, class: "", detail: "Quota", title: "" } },
  },
  {
    what: "a user without organisation gets an empty one",
    method: USER_GET,
    answer: { email: "a@b.c" },
    read: { email: "a@b.c", organization: emptyOrganization },
  },
  { what: "no user is null", method: USER_GET, answer: null, read: null },
  { what: "a canceled sign-in is null", method: LOGIN, answer: null, read: null },
  {
    what: "a present empty session list differs from an absent one",
    method: CONFIG_GET,
    answer: { sessions: [] },
    read: { defaultRemote: null, sessions: [] },
  },
  {
    what: "an absent session list is null",
    method: CONFIG_GET,
    answer: { sessions: null },
    read: { defaultRemote: null, sessions: null },
  },
  {
    what: "the authorisation settings are read under their capitalised keys only",
    method: CONFIG_GET,
    answer: { defaultRemote: { oauth2Config: { AuthURL: "https://a.test/auth", clientID: "lower" }, autoConnect: true } },
    read: {
      defaultRemote: {
        oauth2Config: { AuthURL: "https://a.test/auth", TokenURL: "", ClientID: "", Audience: "" },
        baseUrl: "",
        autoConnect: true,
      },
      sessions: null,
    },
  },
  {
    what: "a session from the configuration file may hold no user",
    method: SESSIONS,
    answer: [
      { id: "s1", user: null, baseUrl: "https://a.test" },
      { id: "s2", user: { email: "m@b.c" } },
    ],
    read: [
      { id: "s1", user: null, baseUrl: "https://a.test" },
      { id: "s2", user: { email: "m@b.c", organization: emptyOrganization }, baseUrl: "" },
    ],
  },
  { what: "no session list before the start-up has loaded it", method: SESSIONS, answer: null, read: null },
  { what: "the transfer's name", method: "controller.UploadBindings.Init", answer: "t-1", read: "t-1" },
  { what: "a back end that names no transfer", method: "controller.UploadBindings.Init", answer: null, read: null },
];

describe("an answer of the right form", () => {
  it.each(read)("$what", async (c) => {
    expect(await ask(c.method, c.answer)).toEqual(c.read);
  });

  it("fails a call of a method the window does not offer", async () => {
    const backend = answering(USER_GET, null);
    await expect(callBound(backend, "controller.UserBindings.UserOpenDashboard")).rejects.toThrow(
      "the window binds no controller.UserBindings.UserOpenDashboard",
    );
  });
});
