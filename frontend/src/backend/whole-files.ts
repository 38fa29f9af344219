// The files that the user gave the page, by its picker or by a drop: whole
// files on disk, which the web view posts as their path. Only these may be
// posted to the window's upload address: a Blob, a slice or a file made in
// script posted there takes the whole program down in this web view.
const whole = new WeakSet<File>();

export function markWholeFiles(files: Iterable<File>): void {
  for (const f of files) whole.add(f);
}

export function isWholeFile(f: Blob): f is File {
  return f instanceof File && whole.has(f);
}
