import { Button } from "./Button";
import { CircledCrossIcon } from "./icons";

const DEFAULT_TITLE = "Une erreur est survenue.";
const DEFAULT_DESCRIPTION = "Veuillez vérifier votre connexion internet et réessayer.";

export function ErrorPanel(props: { title?: string; description?: string; onRetry: () => void }) {
  const title = () => props.title ?? DEFAULT_TITLE;
  const description = () => props.description ?? DEFAULT_DESCRIPTION;
  return (
    <div class="flex flex-1 flex-col items-center justify-between text-center" data-announce={`${title()} ${description()}`}>
      <div class="mt-4 flex flex-col items-center">
        <CircledCrossIcon class="h-12 w-12 text-red" />
        <h1 class="mt-4 font-semibold">{title()}</h1>
        <p>{description()}</p>
      </div>
      <Button color="primary" onClick={props.onRetry}>
        Réessayer
      </Button>
    </div>
  );
}
