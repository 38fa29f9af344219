import { createMemo, createSignal, onCleanup, onMount } from "solid-js";
import { useLatestUpload } from "../../actions";
import { Button } from "../../components/Button";
import { ProgressRing } from "../../components/ProgressRing";
import { ScreenContainer } from "../../components/ScreenContainer";
import { useBackend } from "../../context";
import { counted } from "../../logic/french";

const TITLE = "Création du lien en cours...";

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

  onMount(() => {
    const unsubscribe = client.subscribeProgress((value) => setProgress(value));
    onCleanup(unsubscribe);
  });

  return (
    <ScreenContainer class="items-center justify-between text-center">
      <div class="mt-12 flex flex-col items-center" data-announce={`${TITLE} ${sending()}`}>
        <ProgressRing class="h-48 w-48 text-accent" progress={progress()} />
        <h1 class="mt-6 font-semibold">{TITLE}</h1>
        <p>{sending()}</p>
      </div>
      <div class="mt-4">
        <Button color={canceling() ? undefined : "secondary"} disabled={canceling()} onClick={cancel}>
          {canceling() ? "Annulation…" : "Annuler"}
        </Button>
      </div>
    </ScreenContainer>
  );
}
