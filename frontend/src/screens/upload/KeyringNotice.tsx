// Tells the user, once per run, that the account signed in now will be
// asked for again at the next start because its token could not be kept.
import { createSignal, onMount, Show } from "solid-js";
import { useBackend } from "../../context";
import { NNBSP } from "../../logic/french";

const NOTICES: Record<string, string> = {
  "no-keyring": `Votre compte ne sera pas mémorisé${NNBSP}: aucun trousseau de mots de passe n'est disponible.`,
  "not-kept": `Votre compte ne sera pas mémorisé${NNBSP}: le trousseau de mots de passe ne l'a pas gardé.`,
};

// Said once per run of the page, whichever drop screen shows it.
let said = false;

export function KeyringNotice() {
  const client = useBackend();
  const [text, setText] = createSignal("");

  onMount(async () => {
    if (said) return;
    let status = "";
    try {
      status = await client.keyringStatus();
    } catch (err) {
      console.warn(err);
      return;
    }
    const notice = NOTICES[status];
    if (!notice || said) return;
    said = true;
    setText(notice);
  });

  return (
    <Show when={text()}>
      <p role="status" class="mb-4 text-center text-sm text-grey-600">
        {text()}
      </p>
    </Show>
  );
}
