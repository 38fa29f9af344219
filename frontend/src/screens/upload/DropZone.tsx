import { createSignal, For, Match, Switch } from "solid-js";
import { collectDrop } from "../../logic/collect-drop";
import { markWholeFiles } from "../../backend/whole-files";
import { CrossIcon, DocumentsIcon } from "../../components/icons";

export interface DropZoneProps {
  files: File[];
  // A file of the list that could not be read in the last upload.
  unreadable?: File;
  onAdd: (files: File[]) => void;
  onRemove: (index: number) => void;
}

const UNREADABLE = "Ce fichier ne peut plus être lu";

export function DropZone(props: DropZoneProps) {
  const [dragging, setDragging] = createSignal(false);
  let zone!: HTMLDivElement;
  let form!: HTMLFormElement;
  let picker!: HTMLInputElement;
  let folderPicker!: HTMLInputElement;

  const takePicked = (input: HTMLInputElement) => {
    const picked = Array.from(input.files ?? []);
    markWholeFiles(picked);
    // Cleared so that the same file can be picked again.
    form.reset();
    if (picked.length > 0) props.onAdd(picked);
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    const items = e.dataTransfer?.items;
    if (!items) return;
    collectDrop(items).then(
      (files) => {
        markWholeFiles(files);
        props.onAdd(files);
      },
      (err) => console.error(err),
    );
  };

  return (
    <div>
      <div
        ref={zone}
        class={`relative h-96 w-full overflow-x-hidden overflow-y-auto rounded-3xl bg-grey-100 p-2 text-center ${
          dragging() ? "border-4 border-accent" : "border-2 border-grey-300"
        }`}
        onDragEnter={(e) => {
          e.preventDefault();
          setDragging(true);
        }}
        onDragOver={(e) => {
          e.preventDefault();
          setDragging(true);
        }}
        onDragLeave={(e) => {
          // Moving over a chip inside the zone is no leaving.
          if (!zone.contains(e.relatedTarget as Node | null)) setDragging(false);
        }}
        onDrop={onDrop}
      >
        <Switch>
          <Match when={dragging()}>
            <div class="pointer-events-none absolute inset-0 flex flex-col items-center justify-center">
              <div class="flex h-16 w-16 items-center justify-center rounded-full bg-accent text-white">
                <DocumentsIcon class="h-8 w-8" />
              </div>
              <p class="mt-2 text-lg font-semibold">Déposez pour ajouter</p>
            </div>
          </Match>
          <Match when={props.files.length === 0}>
            <div class="flex h-full flex-col items-center justify-center">
              <button
                type="button"
                class="flex h-16 w-16 items-center justify-center rounded-full bg-accent text-4xl text-white"
                aria-label="Choisir des fichiers"
                onClick={() => picker.click()}
              >
                +
              </button>
              <p class="mt-2 text-lg font-semibold">Déposez vos fichiers</p>
              <button type="button" class="hover:underline" onClick={() => folderPicker.click()}>
                Ou choisissez un dossier
              </button>
            </div>
          </Match>
          <Match when={true}>
            <ul class="flex flex-wrap gap-2" aria-label="Fichiers à envoyer">
              <For each={props.files}>
                {(file, index) => (
                  <li
                    class={`flex max-w-full min-w-0 items-center gap-1 rounded py-1 pr-1 pl-2 ${
                      file === props.unreadable ? "bg-red/15 text-red" : "bg-grey-200"
                    }`}
                    aria-invalid={file === props.unreadable ? "true" : undefined}
                    title={file === props.unreadable ? UNREADABLE : undefined}
                  >
                    <span class="truncate">{file.name}</span>
                    <button
                      type="button"
                      class="flex h-5 w-5 shrink-0 items-center justify-center rounded-full text-red hover:bg-grey-300"
                      aria-label={`Retirer ${file.name}`}
                      onClick={() => {
                        form.reset();
                        props.onRemove(index());
                      }}
                    >
                      <CrossIcon class="h-4 w-4" />
                    </button>
                  </li>
                )}
              </For>
            </ul>
            <button
              type="button"
              class="my-4 rounded-full border-2 border-accent bg-white px-4 py-1 font-semibold text-accent"
              onClick={() => picker.click()}
            >
              Ajouter des fichiers
            </button>
          </Match>
        </Switch>
      </div>
      <form ref={form} class="hidden">
        <input ref={picker} type="file" name="file" multiple tabindex="-1" onChange={() => takePicked(picker)} />
        <input
          ref={(el) => {
            folderPicker = el;
            el.webkitdirectory = true;
          }}
          type="file"
          name="folder"
          multiple
          tabindex="-1"
          onChange={() => takePicked(folderPicker)}
        />
      </form>
    </div>
  );
}
