// The link on the success screen: where it stands, whether it is in the
// clipboard, and a button that puts it there (again).
export function LinkCopy(props: { url: string; copied: boolean; onCopy: () => void }) {
  return (
    <div>
      <p>
        {props.copied
          ? "Le lien a directement été copié dans votre presse-papier."
          : "Le lien n’a pas pu être copié dans votre presse-papier."}
      </p>
      <p class="mt-1 flex items-center justify-center gap-2 text-sm">
        <span class="min-w-0 truncate font-semibold text-accent select-all" data-link>
          {props.url}
        </span>
        <button
          type="button"
          class="shrink-0 rounded-full border-2 border-accent px-3 font-semibold text-accent hover:bg-accent hover:text-white"
          onClick={() => props.onCopy()}
        >
          Copier le lien
        </button>
      </p>
    </div>
  );
}
