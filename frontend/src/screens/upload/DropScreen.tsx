import { createEffect, createSignal, Show } from "solid-js";
import { useNavigate } from "@solidjs/router";
import { useQuery } from "@tanstack/solid-query";
import { useLatestUpload, useUpload } from "../../actions";
import { userQuery } from "../../cache";
import { Button } from "../../components/Button";
import { announce } from "../../components/LiveRegion";
import { ScreenContainer } from "../../components/ScreenContainer";
import { UnreadableFileError } from "../../backend/client";
import { configUnsaved } from "../../config-saved";
import { useBackend } from "../../context";
import { NNBSP } from "../../logic/french";
import { recipientCountFrom } from "../../logic/recipients";
import { DropZone } from "./DropZone";
import { KeyringNotice } from "./KeyringNotice";

const UNSAVED = `Votre compte et vos réglages ne seront pas conservés${NNBSP}: la configuration n'a pas pu être enregistrée.`;

export function DropScreen() {
  const client = useBackend();
  const navigate = useNavigate();
  const upload = useUpload();
  const user = useQuery(() => userQuery(client));

  // The screen comes back with what it had unless the last upload made its
  // link: after a failure, an error answer or a cancel, the user sends the
  // same files again (or removes the one that can no longer be read).
  const last = useLatestUpload()();
  const made = last?.status === "success" && last.data?.status === "success";
  const kept = last && last.status !== "pending" && !made ? last.variables : undefined;
  const [files, setFiles] = createSignal<File[]>(kept?.files ?? []);
  const [count, setCount] = createSignal(kept?.recipientCount || 1);
  const unreadable = last?.error instanceof UnreadableFileError ? last.error.file : undefined;

  // Only a fresh answer that nobody is signed in leads away, not a value
  // kept from before while the screen's own question is under way.
  createEffect(() => {
    if (user.isSuccess && user.data === null && !user.isFetching) navigate("/auth/");
  });

  // Said as well as shown: it may come while the user looks elsewhere.
  createEffect(() => {
    if (configUnsaved()) announce(UNSAVED);
  });

  const step = (delta: number) => {
    if (count() + delta > 0) setCount(count() + delta);
  };

  return (
    <ScreenContainer class="justify-between">
      <div>
        <DropZone
          files={files()}
          unreadable={unreadable}
          onAdd={(added) => setFiles([...files(), ...added])}
          onRemove={(index) => setFiles(files().filter((_, i) => i !== index))}
          onClear={() => setFiles([])}
        />
        <div class={`${configUnsaved() ? "mt-4" : "mt-8"} flex flex-col items-center`}>
          <label for="recipient-count">Nombre de destinataires</label>
          <div class="flex items-center gap-4">
            <button
              type="button"
              class="flex h-8 w-8 items-center justify-center rounded-full border-2 border-grey-500 text-2xl leading-none text-grey-500"
              aria-label="Un destinataire de moins"
              onClick={() => step(-1)}
            >
              -
            </button>
            <input
              id="recipient-count"
              type="number"
              min="1"
              step="1"
              class="w-16 rounded-lg border-2 border-grey-500 p-2 text-center"
              value={count()}
              onChange={(e) => {
                const next = recipientCountFrom(e.currentTarget.value);
                setCount(next);
                e.currentTarget.value = String(next);
              }}
            />
            <button
              type="button"
              class="flex h-8 w-8 items-center justify-center rounded-full border-2 border-grey-500 text-2xl leading-none text-grey-500"
              aria-label="Un destinataire de plus"
              onClick={() => step(1)}
            >
              +
            </button>
          </div>
        </div>
      </div>
      <div class="flex flex-col items-center gap-2">
        <Show when={configUnsaved()}>
          <p class="text-center text-xs text-red-deep">{UNSAVED}</p>
        </Show>
        <KeyringNotice />
        <Button disabled={files().length === 0} onClick={() => upload({ files: files(), recipientCount: count() })}>
          Créez votre lien Ormelvik
        </Button>
      </div>
    </ScreenContainer>
  );
}
