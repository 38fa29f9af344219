// Turns the items of a drop into files: the loose files first, then the
// content of the dropped folders, level by level, without the desktop's
// clutter; each file from a folder keeps its folder's path for display.
import { isClutter, rememberFolder } from "./file-places";

export interface DropItem {
  webkitGetAsEntry(): FileSystemEntry | null;
}

// Must be called inside the drop event: the items are gone once it returns,
// so the entries are taken before the first wait. `onFound` hears how many
// files the listing has found so far, for a large folder that takes a while.
export async function collectDrop(items: ArrayLike<DropItem>, onFound?: (count: number) => void): Promise<File[]> {
  const queue: FileSystemEntry[] = [];
  for (const item of Array.from(items)) {
    const entry = item.webkitGetAsEntry();
    if (entry) queue.push(entry);
  }
  const found: FileSystemFileEntry[] = [];
  while (queue.length > 0) {
    const entry = queue.shift()!;
    if (entry.isFile) found.push(entry as FileSystemFileEntry);
    else if (entry.isDirectory) {
      const listed = await listFolder(entry as FileSystemDirectoryEntry);
      queue.push(...listed.filter((e) => !(e.isFile && isClutter(e.name))));
      onFound?.(found.length + queue.filter((e) => e.isFile).length);
    }
  }
  return filesOf(found);
}

// How many files are asked of the web view at once. One request per file of
// a large folder, all at once, keeps the page's main thread for half a
// second (1,500 files), in which nothing is drawn and nothing said, not even
// that the drop is being read; a batch of this size is a few milliseconds.
const FILES_PER_BATCH = 100;

// The files of the entries in their order, a batch at a time, the page's
// other work (drawing, timers, the live region) running between batches.
async function filesOf(entries: FileSystemFileEntry[]): Promise<File[]> {
  const files: File[] = [];
  for (let at = 0; at < entries.length; at += FILES_PER_BATCH) {
    if (at > 0) await nextTask();
    files.push(...(await Promise.all(entries.slice(at, at + FILES_PER_BATCH).map(fileOf))));
  }
  return files;
}

function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// A folder reader hands out its entries in batches, and an empty batch
// marks the end. A failing listing keeps what it gave so far.
async function listFolder(folder: FileSystemDirectoryEntry): Promise<FileSystemEntry[]> {
  const reader = folder.createReader();
  const entries: FileSystemEntry[] = [];
  for (;;) {
    let batch: FileSystemEntry[];
    try {
      batch = await new Promise<FileSystemEntry[]>((resolve, reject) => reader.readEntries(resolve, reject));
    } catch (err) {
      console.error(err);
      return entries;
    }
    if (batch.length === 0) return entries;
    entries.push(...batch);
  }
}

// "/photos/2023/IMG_0001.jpg" was found in "photos/2023".
function folderPath(entry: FileSystemEntry): string {
  const path = entry.fullPath.replace(/^\/+/, "");
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : "";
}

async function fileOf(entry: FileSystemFileEntry): Promise<File> {
  const file = await new Promise<File>((resolve, reject) => entry.file(resolve, reject));
  rememberFolder(file, folderPath(entry));
  return file;
}
