import { splitForMiddleCut } from "../logic/middle-cut";

// A file name on one line, cut in its middle when it is too long: the head
// shrinks behind an ellipsis, the tail with the extension always shows.
// Screen readers get the whole name in one piece: the two visible parts are
// drawn by the stylesheet (data-shown), which gives them no text of their
// own for the accessibility tree or for copying.
export function FileName(props: { name: string }) {
  const parts = () => splitForMiddleCut(props.name);
  return (
    <span class="flex min-w-0" data-file-name>
      <span class="sr-only">{props.name}</span>
      <span class="flex min-w-0 whitespace-pre" aria-hidden="true">
        <span class="overflow-hidden text-ellipsis" data-shown={parts().head} />
        <span class="shrink-0" data-shown={parts().tail} />
      </span>
    </span>
  );
}
