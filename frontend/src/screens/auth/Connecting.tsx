import { createSignal, onCleanup, onMount, Show } from "solid-js";
import { useNavigate } from "@solidjs/router";
import { useQueryClient } from "@tanstack/solid-query";
import { useLogin } from "../../actions";
import { userConfigQuery, userQuery } from "../../cache";
import { Button } from "../../components/Button";
import { KeyringPrompt } from "../../components/KeyringPrompt";
import { ScreenContainer } from "../../components/ScreenContainer";
import { Spinner } from "../../components/Spinner";
import { useBackend } from "../../context";

// How long the screen waits on the back end's first answers before it offers
// a way out; the user query itself ends at the back end's own limit.
export const STILL_WAITING_MS = 10_000;

// Below about a tenth of a second a screen that comes and goes is a flicker,
// not something a person reads. At the page's start the back end answers
// its first two questions within milliseconds, so the decision nearly
// always comes before this: the first real screen then shows at once,
// without this screen ever drawn nor the slide away from it. A back end that
// takes longer (a keyring to unlock, a loaded machine) gets this screen, a
// tenth of a second in, and its slide as ever.
const READABLE_AFTER_MS = 100;

// Only the page's first screen waits unseen: a later return here slides in
// from a screen the person was looking at, and stays as it always was.
let pageStarting = true;

export function Connecting() {
  const client = useBackend();
  const cache = useQueryClient();
  const navigate = useNavigate();
  const login = useLogin();
  const [slow, setSlow] = createSignal(false);
  const [accountsKnown, setAccountsKnown] = createSignal(false);

  // Each decision has its number; one that was given up (by "Réessayer", or
  // by leaving the screen) leads nowhere when its answers come at last.
  let decision = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => {
    decision++;
    clearTimeout(timer);
  });

  const [unseen, setUnseen] = createSignal(pageStarting);
  pageStarting = false;
  const reveal = unseen() ? setTimeout(() => setUnseen(false), READABLE_AFTER_MS) : undefined;
  onCleanup(() => clearTimeout(reveal));

  // Picks the first real screen from what the cache holds, or from a first
  // answer of the back end; a request already in flight is awaited, not sent
  // again.
  const decide = async () => {
    const mine = ++decision;
    setSlow(false);
    clearTimeout(timer);
    timer = setTimeout(() => {
      if (mine === decision) setSlow(true);
    }, STILL_WAITING_MS);
    // The accounts are known from the local configuration, which answers
    // while the service may not.
    cache.ensureQueryData(userConfigQuery(client)).then(
      (config) => mine === decision && setAccountsKnown((config.sessions?.length ?? 0) > 0),
      () => {},
    );
    try {
      const [user, config] = await Promise.all([
        cache.ensureQueryData(userQuery(client)),
        cache.ensureQueryData(userConfigQuery(client)),
      ]);
      if (mine !== decision) return;
      // Decided: drawn or not, the screen stays so until the next one comes.
      clearTimeout(reveal);
      if (user) navigate("/upload");
      else if (config.defaultRemote?.autoConnect === true) login();
      else if ((config.sessions?.length ?? 0) > 0) navigate("/auth/select");
      else navigate("/auth/init");
    } catch (err) {
      if (mine !== decision) return;
      clearTimeout(reveal);
      console.warn(err);
      navigate("/auth/error");
    }
  };

  const retry = async () => {
    decision++;
    // The question still under way will not be awaited: ask again.
    await cache.cancelQueries({ queryKey: userQuery(client).queryKey });
    void decide();
  };

  const leave = (path: string) => {
    decision++;
    clearTimeout(timer);
    navigate(path);
  };

  onMount(() => void decide());

  return (
    <ScreenContainer class="justify-between" unseen={unseen()}>
      <div class="mt-12 flex flex-col items-center text-center">
        <h1 class="text-lg">Connexion au serveur</h1>
        <p class="text-lg text-grey-500">Merci de patienter</p>
        <Spinner class="mt-5" />
        <KeyringPrompt />
        <Show when={slow()}>
          <p role="status" class="mt-8 text-grey-600">
            Le serveur ne répond pas pour le moment.
          </p>
        </Show>
      </div>
      <Show when={slow()}>
        <div class="flex flex-col items-center gap-2">
          <Button onClick={retry}>Réessayer</Button>
          <Show when={accountsKnown()}>
            <Button type="link" color="secondary" onClick={() => leave("/auth/select")}>
              Comptes récents
            </Button>
          </Show>
        </div>
      </Show>
    </ScreenContainer>
  );
}
