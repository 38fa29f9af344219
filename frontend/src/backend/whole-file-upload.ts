// Hands picked or dropped files to the back end whole: a form holding the
// files, posted to the window's upload address for the transfer and the
// files' keys. The web view passes each file to the back end as its path and
// the back end reads it from disk at the pace of the upload, so the page
// neither reads nor encodes a byte of it; several files go in one form, so
// that many small files cost one post, not one each. The answer comes once
// the back end has passed every file on, or has stopped.
import { isWholeFile } from "./whole-files";

// "sent": every file went (their streams are ended, nothing to close).
// "refused": nothing of the files was taken; they can go chunk by chunk.
// "unreadable": the file under `key` changed, went away or could not be
//   read since the user gave it; the back end ended its stream, and those
//   of the files after it in the form, with `text`.
// "failed": the back end took the files and ended the stream of the one
//   under `key`, and those after it, with `text`.
export type WholeFileOutcome = { outcome: "sent" | "refused" | "unreadable" | "failed"; text: string; key?: string };

// `file`: the key the window's answer names, if any.
export type PostForm = (address: string, form: FormData) => Promise<{ status: number; text: string; file?: string }>;

// The window's answer names in this header the file that a failure ended.
export const uploadFileHeader = "Upload-File";

// More files in one form make an address the window refuses.
export const maxFilesPerPost = 256;

export const postFormToWindow: PostForm = async (address, form) => {
  const r = await fetch(address, { method: "POST", body: form });
  return { status: r.status, text: await r.text(), file: r.headers.get(uploadFileHeader) ?? undefined };
};

export type WholeFile = { key: string; file: File };

export function uploadAddress(transfer: string, files: { key: string; size: number }[]): string {
  const keys = files.map((f) => encodeURIComponent(f.key)).join(",");
  return `/upload/${encodeURIComponent(transfer)}/${keys}?size=${files.map((f) => f.size).join(",")}`;
}

export async function sendWholeFiles(post: PostForm, transfer: string, files: WholeFile[]): Promise<WholeFileOutcome> {
  if (files.length === 0 || files.length > maxFilesPerPost || !files.every((f) => isWholeFile(f.file)))
    return { outcome: "refused", text: "not a file the user gave" };
  const form = new FormData();
  for (const { file } of files) form.append("file", file);
  let answer;
  try {
    answer = await post(
      uploadAddress(
        transfer,
        files.map(({ key, file }) => ({ key, size: file.size })),
      ),
      form,
    );
  } catch (err) {
    // The window never answered: it refuses the files' chunks too if it
    // took the body after all, so trying them is safe.
    return { outcome: "refused", text: String(err) };
  }
  if (answer.status === 200) return { outcome: "sent", text: answer.text };
  // A window that names no file means the first one.
  const key = files.some((f) => f.key === answer.file) ? answer.file : files[0].key;
  if (answer.status === 422) return { outcome: "unreadable", text: answer.text, key };
  if (answer.status >= 400 && answer.status < 500) return { outcome: "refused", text: answer.text };
  return { outcome: "failed", text: answer.text, key };
}
