// The link on the success screen: where it stands, whether it is in the
// clipboard, and a button that puts it there (again).
export function linkCopyText(copied: boolean): string {
  return copied
    ? "Le lien a directement été copié dans votre presse-papier."
    : "Le lien n’a pas pu être copié dans votre presse-papier.";
}

export function LinkCopy(props: { url: string; copied: boolean; onCopy: () => void }) {
  return (
    <div>
      <p>{linkCopyText(props.copied)}</p>
      <p class="mt-1 flex items-center justify-center gap-2 text-sm">
        {/* A long address is cut on screen; hovering shows it whole, and
            screen readers and copying get it whole. */}
        <span class="min-w-0 truncate font-semibold text-deep select-all" title={props.url} data-link>
          {props.url}
        </span>
        <button
          type="button"
          class="shrink-0 rounded-full border-2 border-deep px-3 font-semibold text-deep hover:bg-deep hover:text-white"
          onClick={() => props.onCopy()}
        >
          Copier le lien
        </button>
      </p>
    </div>
  );
}
