import { createMemo, createSignal, onCleanup, onMount, Show } from "solid-js";
import { useLatestUpload } from "../../actions";
import { Button } from "../../components/Button";
import { ProgressRing } from "../../components/ProgressRing";
import { ScreenContainer } from "../../components/ScreenContainer";
import { useBackend } from "../../context";
import { counted, frenchRate, frenchSize, frenchTimeLeft } from "../../logic/french";
import { createRateEstimate } from "../../logic/transfer-rate";
import { announce } from "../../components/LiveRegion";

const TITLE = "Création du lien en cours...";

// What the window shell tells the page when files came (from the file
// manager, the command line or a drop) while no drop zone was there to take
// them; its detail is how many wait. They come to the drop screen when it
// shows again.
const SHELL_FILES_WAITING_EVENT = "shell-files-waiting";
const nextUpload = (count: number) => `${counted(count, "fichier sera ajouté", "fichiers seront ajoutés")} au prochain envoi.`;

export function ProgressScreen() {
  const client = useBackend();
  const pending = useLatestUpload("pending");
  const [progress, setProgress] = createSignal(0);
  // The cancel answers at once on screen; the transfer's end (and with it
  // the way back to the drop screen) follows when both its sides have ended.
  const [canceling, setCanceling] = createSignal(false);
  const cancel = () => {
    setCanceling(true);
    client.cancel().catch((err) => console.warn(err));
  };
  // The count stays on screen for the short wait after the answer, when the
  // record is no longer pending.
  const fileCount = createMemo<number>((previous) => pending()?.variables?.files.length ?? previous, 0);

  const sending = () => `Envoi de ${counted(fileCount(), "fichier", "fichiers")}...`;
  // The bytes of the files; the progress counts the request's body, whose
  // few hundred bytes of framing make no visible difference.
  const total = createMemo<number>((previous) => pending()?.variables?.files.reduce((n, f) => n + f.size, 0) ?? previous, 0);
  const sent = () => Math.min(total(), Math.round(progress() * total()));
  // Everything is sent and the service has not answered yet.
  const finishing = () => progress() >= 1;
  const estimate = createRateEstimate();
  const [rate, setRate] = createSignal<{ perSecond: number; secondsLeft: number } | undefined>();
  const rateText = () => {
    const r = rate();
    return r && `${frenchRate(r.perSecond)} · encore ${frenchTimeLeft(r.secondsLeft)}`;
  };

  onMount(() => {
    const unsubscribe = client.subscribeProgress((value) => {
      setProgress(value);
      estimate.add(performance.now(), value * total());
      const perSecond = estimate.bytesPerSecond();
      const secondsLeft = estimate.secondsLeft(total());
      setRate(perSecond && secondsLeft !== undefined ? { perSecond, secondsLeft } : undefined);
    });
    onCleanup(unsubscribe);
  });

  const [waiting, setWaiting] = createSignal(0);
  const onFilesWaiting = (e: Event) => {
    const count = Number((e as CustomEvent).detail) || 0;
    setWaiting(count);
    if (count > 0) announce(nextUpload(count));
  };
  onMount(() => window.addEventListener(SHELL_FILES_WAITING_EVENT, onFilesWaiting));
  onCleanup(() => window.removeEventListener(SHELL_FILES_WAITING_EVENT, onFilesWaiting));

  return (
    <ScreenContainer class="items-center justify-between text-center">
      <div class="mt-12 flex flex-col items-center" data-announce={`${TITLE} ${sending()}`}>
        <ProgressRing class="h-48 w-48 text-accent" progress={progress()} finishing={finishing()} />
        <h1 class="mt-6 font-semibold">{TITLE}</h1>
        <p>{sending()}</p>
        <p class="mt-2 tabular-nums" data-sent>{`${frenchSize(sent())} sur ${frenchSize(total())}`}</p>
        <Show when={!finishing() && rateText()}>
          {(text) => (
            <p class="tabular-nums" data-rate>
              {text()}
            </p>
          )}
        </Show>
        <Show when={waiting() > 0}>
          <p class="mt-4 text-grey-600" data-waiting-files>
            {nextUpload(waiting())}
          </p>
        </Show>
      </div>
      <div class="mt-4">
        <Button color={canceling() ? undefined : "secondary"} disabled={canceling()} onClick={cancel}>
          {canceling() ? "Annulation…" : "Annuler"}
        </Button>
      </div>
    </ScreenContainer>
  );
}
