// Turns the items of a drop into files: the loose files first, then the
// content of the dropped folders, level by level.

export interface DropItem {
  webkitGetAsEntry(): FileSystemEntry | null;
}

// Must be called inside the drop event: the items are gone once it returns,
// so the entries are taken before the first wait.
export async function collectDrop(items: ArrayLike<DropItem>): Promise<File[]> {
  const queue: FileSystemEntry[] = [];
  for (const item of Array.from(items)) {
    const entry = item.webkitGetAsEntry();
    if (entry) queue.push(entry);
  }
  const found: FileSystemFileEntry[] = [];
  while (queue.length > 0) {
    const entry = queue.shift()!;
    if (entry.isFile) found.push(entry as FileSystemFileEntry);
    else if (entry.isDirectory) queue.push(...(await listFolder(entry as FileSystemDirectoryEntry)));
  }
  return Promise.all(found.map(fileOf));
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

function fileOf(entry: FileSystemFileEntry): Promise<File> {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}
