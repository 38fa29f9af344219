// Where a file came from inside a dropped or picked folder ("photos/2023"),
// so that two files of the same name can be told apart; "" for a file that
// was dropped or picked by itself.
//
// Files taken from a folder picker carry their path in webkitRelativePath.
// Files taken from a drop's entries do not, and the page must keep the
// File objects the web view made (a copy would lose its link to the disk),
// so their folder is kept beside them here.
const dropped = new WeakMap<File, string>();

export function rememberFolder(file: File, folder: string): void {
  if (folder) dropped.set(file, folder);
}

export function folderOf(file: File): string {
  const known = dropped.get(file);
  if (known !== undefined) return known;
  const path = file.webkitRelativePath ?? "";
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : "";
}

// What desktops leave in folders for their own use; nobody means to send it.
const CLUTTER = new Set([".ds_store", "thumbs.db", "desktop.ini"]);

export function isClutter(name: string): boolean {
  return CLUTTER.has(name.toLowerCase());
}

// The files of a folder picker (the window shell hands dropped folders over
// the same way), in the order of a drop: the loose files first, then the
// folders' content level by level, the desktop's clutter left out.
export function orderPickedFiles(files: File[]): File[] {
  const depth = (f: File) => (f.webkitRelativePath ?? "").split("/").length - 1;
  return files
    .filter((f) => depth(f) === 0 || !isClutter(f.name))
    .map((file, at) => ({ file, at, depth: Math.max(depth(file), 0) }))
    .sort((a, b) => a.depth - b.depth || a.at - b.at)
    .map((e) => e.file);
}
