// While the back end waits for the keyring to be unlocked in the keyring's
// own dialog, says so (the wait is not the service's) and lets the user go
// on without it.
import { createSignal, onCleanup, onMount, Show } from "solid-js";
import { useBackend } from "../context";
import { Button } from "./Button";

// How often the screen asks whether the keyring waits for its password.
export const KEYRING_CHECK_MS = 1_000;

export function KeyringPrompt() {
  const client = useBackend();
  const [locked, setLocked] = createSignal(false);
  let timer: ReturnType<typeof setInterval> | undefined;
  let asking = false;

  const check = async () => {
    if (asking) return;
    asking = true;
    try {
      setLocked((await client.keyringStatus()) === "locked");
    } catch (err) {
      console.warn(err);
    } finally {
      asking = false;
    }
  };
  onMount(() => {
    void check();
    timer = setInterval(check, KEYRING_CHECK_MS);
  });
  onCleanup(() => clearInterval(timer));

  const skip = () => {
    setLocked(false);
    client.keyringSkip().catch((err) => console.warn(err));
  };

  return (
    <Show when={locked()}>
      <div role="status" class="mt-8 flex flex-col items-center gap-2 text-center">
        <p>Déverrouillez votre trousseau…</p>
        <Button type="link" color="secondary" onClick={skip}>
          Continuer sans trousseau
        </Button>
      </div>
    </Show>
  );
}
