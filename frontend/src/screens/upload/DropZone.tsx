import { createSignal, For, Match, onCleanup, onMount, Show, Switch } from "solid-js";
import { collectDrop } from "../../logic/collect-drop";
import { markWholeFiles } from "../../backend/whole-files";
import { folderOf, orderPickedFiles } from "../../logic/file-places";
import { counted, frenchSize } from "../../logic/french";
import { announce } from "../../components/LiveRegion";
import { Spinner } from "../../components/Spinner";
import { CrossIcon, DocumentsIcon } from "../../components/icons";
import { FileName } from "../../components/FileName";
import { useBackend } from "../../context";

export interface DropZoneProps {
  files: File[];
  // A file of the list that could not be read in the last upload.
  unreadable?: File;
  onAdd: (files: File[]) => void;
  onRemove: (index: number) => void;
  // Without it there is no "Tout retirer".
  onClear?: () => void;
}

const UNREADABLE = "Ce fichier ne peut plus être lu";

// What the window shell dispatches on the page when files or folders are
// dropped on the window or handed to the program (by the file manager, on
// its command line): the web view itself hands a page no file of a drop
// from another program, so the shell keeps the paths and gives them to the
// next file picker the page opens while the event runs. Files that came
// while no drop zone was shown wait in the shell until one is.
const SHELL_DROP_EVENT = "shell-drop";

export function DropZone(props: DropZoneProps) {
  const client = useBackend();
  const [dragging, setDragging] = createSignal(false);
  // Drops still being read, and how many files they have found so far.
  const [reading, setReading] = createSignal(0);
  const [found, setFound] = createSignal(0);
  let zone!: HTMLDivElement;
  let form!: HTMLFormElement;
  let picker!: HTMLInputElement;
  let folderPicker!: HTMLInputElement;
  let addButton: HTMLButtonElement | undefined;

  // Every way in gives files the user picked or dropped from the disk,
  // which the page may hand over whole.
  const add = (files: File[]) => {
    if (files.length === 0) return;
    markWholeFiles(files);
    props.onAdd(files);
    announce(`${counted(files.length, "fichier ajouté", "fichiers ajoutés")}.`);
  };

  const startReading = () => {
    if (reading() === 0) {
      setFound(0);
      announce("Lecture des fichiers déposés…");
    }
    setReading(reading() + 1);
  };
  const endReading = () => setReading(Math.max(reading() - 1, 0));

  const takePicked = (input: HTMLInputElement) => {
    const picked = Array.from(input.files ?? []);
    const fromFolder = input === folderPicker;
    // Cleared so that the same file can be picked again.
    form.reset();
    add(fromFolder ? orderPickedFiles(picked) : picked);
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    const items = e.dataTransfer?.items;
    if (!items) return;
    startReading();
    collectDrop(items, setFound)
      .then(add, (err) => console.error(err))
      .finally(endReading);
  };

  // The shell's drop: the folder picker takes files and folders alike and
  // reads the folders' content; it answers with "change", or with "cancel"
  // when the drop held nothing it could read. Both end the busy state.
  const onShellDrop = (e: Event) => {
    e.preventDefault();
    startReading();
    form.reset();
    folderPicker.click();
  };
  const folderRead = () => {
    if (reading() > 0) endReading();
  };
  onMount(() => {
    window.addEventListener(SHELL_DROP_EVENT, onShellDrop);
    client.dropZoneShown();
  });
  onCleanup(() => window.removeEventListener(SHELL_DROP_EVENT, onShellDrop));

  // The focus goes on where the removed file was: to the next file's cross,
  // or to the button that adds files when it was the last one.
  const focusAfterRemoval = (index: number) => {
    queueMicrotask(() => {
      const next = zone.querySelectorAll<HTMLButtonElement>("button[data-remove]")[index];
      (next ?? addButton)?.focus();
    });
  };

  const remove = (e: MouseEvent, index: number) => {
    // The second click of a double click lands on the cross that slid under
    // the pointer, another file's: one removal per double click.
    if (e.detail > 1) return;
    form.reset();
    props.onRemove(index);
    focusAfterRemoval(index);
  };

  const clear = () => {
    form.reset();
    props.onClear?.();
    announce("Tous les fichiers ont été retirés.");
    queueMicrotask(() => addButton?.focus());
  };

  const totalSize = () => props.files.reduce((sum, f) => sum + f.size, 0);

  return (
    <div>
      {/* The drop screen's heading, for the keyboard and screen readers: the
          zone shows what it holds by itself. */}
      <h1 class="sr-only">Fichiers à envoyer</h1>
      <div
        ref={zone}
        class={`relative h-96 w-full overflow-x-hidden overflow-y-auto rounded-3xl bg-grey-100 p-2 text-center ${
          dragging() ? "border-4 border-accent" : "border-2 border-grey-300"
        }`}
        aria-busy={reading() > 0}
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
          <Match when={reading() > 0}>
            <div class="flex h-full flex-col items-center justify-center" data-reading>
              <Spinner />
              <p class="mt-2 text-lg font-semibold">Lecture des fichiers…</p>
              <Show when={found() > 0}>
                <p>{counted(found(), "fichier trouvé", "fichiers trouvés")}</p>
              </Show>
            </div>
          </Match>
          <Match when={props.files.length === 0}>
            <div class="flex h-full flex-col items-center justify-center">
              <button
                ref={addButton}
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
            <div class="sticky -top-2 z-10 -mx-2 -mt-2 mb-2 flex items-center justify-between gap-2 bg-grey-100 px-3 pt-2 pb-1 text-left">
              <p data-summary>
                {counted(props.files.length, "fichier", "fichiers")} · {frenchSize(totalSize())}
              </p>
              <Show when={props.onClear}>
                <button type="button" class="shrink-0 text-grey-600 underline hover:text-grey-900" onClick={clear}>
                  Tout retirer
                </button>
              </Show>
            </div>
            {/* A list without bullets is no list to some screen readers
                unless it says so. */}
            <ul class="flex flex-wrap gap-2" role="list" aria-label="Fichiers à envoyer">
              <For each={props.files}>
                {(file, index) => {
                  const folder = folderOf(file);
                  const path = folder ? `${folder}/${file.name}` : file.name;
                  const unreadable = () => file === props.unreadable;
                  return (
                    <li
                      class={`flex max-w-full min-w-0 items-center gap-1 rounded py-1 pr-1 pl-2 ${
                        unreadable() ? "bg-white text-red-deep ring-1 ring-red-deep" : "bg-grey-200"
                      }`}
                      aria-invalid={unreadable() ? "true" : undefined}
                      title={unreadable() ? `${path}\n${UNREADABLE}` : path}
                    >
                      <span class="flex min-w-0 flex-col text-left">
                        <Show when={folder}>
                          <span class="truncate text-xs text-grey-600" data-folder>
                            {folder}/
                          </span>
                        </Show>
                        <FileName name={file.name} />
                        <Show when={unreadable()}>
                          <span class="sr-only">{UNREADABLE}.</span>
                        </Show>
                      </span>
                      <button
                        type="button"
                        data-remove
                        class="flex h-5 w-5 shrink-0 items-center justify-center rounded-full text-red-deep hover:bg-grey-300"
                        aria-label={folder ? `Retirer ${file.name} (${folder})` : `Retirer ${file.name}`}
                        onClick={(e) => remove(e, index())}
                      >
                        <CrossIcon class="h-4 w-4" />
                      </button>
                    </li>
                  );
                }}
              </For>
            </ul>
            <button
              ref={addButton}
              type="button"
              class="my-4 rounded-full border-2 border-deep bg-white px-4 py-1 font-semibold text-deep"
              onClick={() => picker.click()}
            >
              Ajouter des fichiers
            </button>
          </Match>
        </Switch>
      </div>
      <form ref={form} class="hidden">
        <input ref={picker} type="file" name="file" multiple tabindex="-1" onChange={() => takePicked(picker)} />
        {/* "inode/directory" tells the window shell that this picker wants
            folders: the web view's own chooser only opens files. */}
        <input
          ref={(el) => {
            folderPicker = el;
            el.webkitdirectory = true;
          }}
          type="file"
          name="folder"
          accept="inode/directory"
          multiple
          tabindex="-1"
          onChange={() => {
            folderRead();
            takePicked(folderPicker);
          }}
          on:cancel={folderRead}
        />
      </form>
    </div>
  );
}
