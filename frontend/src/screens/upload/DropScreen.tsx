import { createEffect, createSignal } from "solid-js";
import { useNavigate } from "@solidjs/router";
import { useQuery } from "@tanstack/solid-query";
import { useLatestUpload, useUpload } from "../../actions";
import { userQuery } from "../../cache";
import { Button } from "../../components/Button";
import { ScreenContainer } from "../../components/ScreenContainer";
import { useBackend } from "../../context";
import { recipientCountFrom } from "../../logic/recipients";
import { DropZone } from "./DropZone";

export function DropScreen() {
  const client = useBackend();
  const navigate = useNavigate();
  const upload = useUpload();
  const user = useQuery(() => userQuery(client));

  // After a failed upload the screen comes back with what it had; only the
  // upload that just ended counts, not an older failure still in the cache.
  const last = useLatestUpload()();
  const failed = last?.status === "error" ? last.variables : undefined;
  const [files, setFiles] = createSignal<File[]>(failed?.files ?? []);
  const [count, setCount] = createSignal(failed?.recipientCount || 1);

  createEffect(() => {
    if (user.isSuccess && user.data === null) navigate("/auth/");
  });

  const step = (delta: number) => {
    if (count() + delta > 0) setCount(count() + delta);
  };

  return (
    <ScreenContainer class="justify-between">
      <div>
      <DropZone
        files={files()}
        onAdd={(added) => setFiles([...files(), ...added])}
        onRemove={(index) => setFiles(files().filter((_, i) => i !== index))}
      />
      <div class="mt-8 flex flex-col items-center">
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
      <div class="flex justify-center">
        <Button
          disabled={files().length === 0}
          onClick={() => upload({ files: files(), recipientCount: count() })}
        >
          Créez votre lien Ormelvik
        </Button>
      </div>
    </ScreenContainer>
  );
}
