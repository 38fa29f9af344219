import { Show } from "solid-js";
import { useQuery } from "@tanstack/solid-query";
import { useCancelLogin } from "../../actions";
import { userConfigQuery } from "../../cache";
import { Button } from "../../components/Button";
import { KeyringPrompt } from "../../components/KeyringPrompt";
import { ScreenContainer } from "../../components/ScreenContainer";
import { Spinner } from "../../components/Spinner";
import { useBackend } from "../../context";
import { NNBSP } from "../../logic/french";

export function Waiting() {
  const client = useBackend();
  const config = useQuery(() => userConfigQuery(client));
  const cancel = useCancelLogin();
  return (
    <ScreenContainer class="justify-between text-center">
      <div class="mt-12 flex flex-col items-center">
        <h1>Veuillez vous connecter à votre compte dans la fenêtre qui vient de s'ouvrir.</h1>
        <p class="mt-8 text-lg text-grey-500">{`On vous attend ici${NNBSP}!`}</p>
        <Spinner class="mt-5" />
        <KeyringPrompt />
      </div>
      <Show when={config.data?.defaultRemote?.autoConnect !== true}>
        <div class="flex justify-center">
          <Button color="secondary" onClick={cancel}>
            Annuler
          </Button>
        </div>
      </Show>
    </ScreenContainer>
  );
}
