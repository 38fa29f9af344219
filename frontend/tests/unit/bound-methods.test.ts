import { describe, expect, it, vi } from "vitest";
import { BOUND_METHODS } from "../../src/backend/bound-methods";
import type { WindowBackend } from "../../src/backend/bridge";
import { BackendClient } from "../../src/backend/client";
import { loadScreenFake } from "./screen-fake";

// The dotted paths of the functions under the back end's packages.
function offeredPaths(backend: WindowBackend): string[] {
  const paths: string[] = [];
  for (const pkg of ["controller", "model"] as const) {
    for (const [object, methods] of Object.entries(backend[pkg])) {
      for (const [name, fn] of Object.entries(methods)) if (typeof fn === "function") paths.push(`${pkg}.${object}.${name}`);
    }
  }
  return paths;
}

// A back end that answers any path at all and records it, so that a name
// the page gets wrong shows up here rather than failing a call.
function recordingBackend(answers: Record<string, unknown>) {
  const called: string[] = [];
  const objects = (pkg: string) =>
    new Proxy(
      {},
      {
        get: (_, object) =>
          new Proxy(
            {},
            {
              get: (_, name) => async () => {
                const path = `${pkg}.${String(object)}.${String(name)}`;
                called.push(path);
                return path in answers ? answers[path] : null;
              },
            },
          ),
      },
    );
  const backend = {
    controller: objects("controller"),
    model: objects("model"),
    runtime: {
      EventsOn: () => () => {},
      EventsOff: () => {},
      BrowserOpenURL: () => {},
      ClipboardSetText: async () => true,
    },
  } as unknown as WindowBackend;
  return { backend, called };
}

const sorted = (names: Iterable<string>) => [...new Set(names)].sort();

describe("the bound methods", () => {
  it("are exactly what the screen tests' back end answers", () => {
    const { backend } = loadScreenFake();
    expect(sorted(offeredPaths(backend))).toEqual(sorted(BOUND_METHODS));
  });

  it("hold every name the page's client calls, and the client reaches each of them", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { backend, called } = recordingBackend({
      "controller.LinkBindings.LinkCreate": { status: "success", data: { text: "lien" } },
      "controller.UserConfigBindings.UserConfigGet": {},
      "controller.UserConfigBindings.UserConfigSet": {},
      "model.Config.GetOS": "linux",
      "model.Config.GetVersion": "0.4.1",
      "controller.AuthBindings.KeyringStatus": "kept",
    });
    const client = new BackendClient(backend, {
      encodeChunk: async (chunk) => Buffer.from(chunk).toString("base64"),
      postForm: async () => ({ status: 404, text: "" }),
    });
    await client.getVersion();
    await client.getOs();
    await client.addFiles([new File(["abc"], "a.txt")]);
    await client.sendFiles([new File(["abc"], "a.txt")], { recipientCount: 1 });
    await client.cancel();
    client.sendEmail("lien");
    await client.getUser();
    await client.openDashboard();
    await client.getUserConfig();
    await client.setUserConfig({ sessions: [] });
    await client.login();
    await client.cancelLogin();
    await client.getSessions();
    await client.logout();
    await client.keyringStatus();
    await client.keyringSkip();
    vi.restoreAllMocks();

    expect(called.filter((path) => !(BOUND_METHODS as readonly string[]).includes(path))).toEqual([]);
    expect(sorted(called)).toEqual(sorted(BOUND_METHODS));
  });
});
