// Hands one picked or dropped file to the back end whole: a form holding the
// file, posted to the window's upload address for the transfer and the
// file's key. The web view passes the file to the back end as its path and
// the back end reads it from disk at the pace of the upload, so the page
// neither reads nor encodes a byte of it. The answer comes once the back
// end has passed the whole file on, or has stopped.
import { isWholeFile } from "./whole-files";

// "sent": the whole file went (its stream is ended, nothing to close).
// "refused": nothing of the file was taken; it can go chunk by chunk.
// "unreadable": the file changed, went away or could not be read since the
//   user gave it; the back end ended its stream with `text`.
// "failed": the back end took the file and ended its stream with `text`.
export type WholeFileOutcome = { outcome: "sent" | "refused" | "unreadable" | "failed"; text: string };

export type PostForm = (address: string, form: FormData) => Promise<{ status: number; text: string }>;

export const postFormToWindow: PostForm = async (address, form) => {
  const r = await fetch(address, { method: "POST", body: form });
  return { status: r.status, text: await r.text() };
};

export function uploadAddress(transfer: string, key: string, size: number): string {
  return `/upload/${encodeURIComponent(transfer)}/${encodeURIComponent(key)}?size=${size}`;
}

export async function sendWholeFile(
  post: PostForm,
  transfer: string,
  key: string,
  file: File,
): Promise<WholeFileOutcome> {
  if (!isWholeFile(file)) return { outcome: "refused", text: "not a file the user gave" };
  const form = new FormData();
  form.append("file", file);
  let answer;
  try {
    answer = await post(uploadAddress(transfer, key, file.size), form);
  } catch (err) {
    // The window never answered: it refuses the file's chunks too if it
    // took the body after all, so trying them is safe.
    return { outcome: "refused", text: String(err) };
  }
  if (answer.status === 200) return { outcome: "sent", text: answer.text };
  if (answer.status === 422) return { outcome: "unreadable", text: answer.text };
  if (answer.status >= 400 && answer.status < 500) return { outcome: "refused", text: answer.text };
  return { outcome: "failed", text: answer.text };
}
