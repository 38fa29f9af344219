import { Button } from "./Button";
import { CircledCrossIcon } from "./icons";

export function ErrorPanel(props: { title?: string; description?: string; onRetry: () => void }) {
  return (
    <div class="flex flex-1 flex-col items-center justify-between text-center" role="alert">
      <div class="mt-4 flex flex-col items-center">
        <CircledCrossIcon class="h-12 w-12 text-red" />
        <p class="mt-4 font-semibold">{props.title ?? "Une erreur est survenue."}</p>
        <p>{props.description ?? "Veuillez vérifier votre connexion internet et rééssayer."}</p>
      </div>
      <Button color="primary" onClick={props.onRetry}>
        Rééssayer
      </Button>
    </div>
  );
}
