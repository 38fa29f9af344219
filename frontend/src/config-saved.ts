// Whether the back end could write the configuration at its last save. When
// it could not, the accounts and settings of this run are gone at the next
// start; the page says so until a save writes them all.
import { createSignal } from "solid-js";
import type { BackendClient } from "./backend/client";

const [unsaved, setUnsaved] = createSignal(false);

export const configUnsaved = unsaved;

// Follows the back end's saves from the page's start, before any screen.
export function followConfigSaves(client: BackendClient): () => void {
  return client.subscribeConfigSaved((saved) => setUnsaved(!saved));
}
