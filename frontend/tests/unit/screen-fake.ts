// The screen tests' scripted back end, loaded here as the page loads it:
// a script that puts `backend` and `__fake` on the window it is given.
import { readFileSync } from "node:fs";
import type { WindowBackend } from "../../src/backend/bridge";

const source = readFileSync(new URL("../screens/fake-backend.js", import.meta.url), "utf8");

export interface ScreenFake {
  calls: Array<{ path: string; args: unknown[] }>;
  listeners: Record<string, unknown[]>;
  emit(name: string, ...data: unknown[]): void;
}

export function loadScreenFake(scenario: Record<string, unknown> = {}): { backend: WindowBackend; fake: ScreenFake } {
  const window: Record<string, any> = { __scenario: scenario };
  new Function("window", source)(window);
  return { backend: window.backend, fake: window.__fake };
}
