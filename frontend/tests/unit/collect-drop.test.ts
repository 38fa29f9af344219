import { afterEach, describe, expect, it, vi } from "vitest";
import { collectDrop, type DropItem } from "../../src/logic/collect-drop";
import { folderOf, orderPickedFiles } from "../../src/logic/file-places";

// Small stand-ins for the web view's file-system entries. Paths are made as
// the web view makes them: "/" followed by the path inside the drop.
function file(name: string, broken = false): FileSystemFileEntry {
  return {
    isFile: true,
    isDirectory: false,
    name,
    fullPath: "/" + name,
    file: (ok: (f: File) => void, fail: (e: Error) => void) =>
      setTimeout(() => (broken ? fail(new Error(`cannot read ${name}`)) : ok(new File([name], name))), 1),
  } as unknown as FileSystemFileEntry;
}

// Puts entries under a folder's path, as the web view lists them.
function under(path: string, entry: FileSystemEntry): FileSystemEntry {
  const moved = Object.create(entry) as FileSystemEntry & { fullPath: string };
  Object.defineProperty(moved, "fullPath", { value: path + entry.fullPath });
  if (entry.isDirectory) {
    Object.defineProperty(moved, "createReader", {
      value: () => {
        const reader = (entry as FileSystemDirectoryEntry).createReader();
        return {
          readEntries: (ok: (e: FileSystemEntry[]) => void, fail: (e: Error) => void) =>
            reader.readEntries((batch) => ok(batch.map((e) => under(path, e))), fail),
        };
      },
    });
  }
  return moved;
}

// `batches` are what the folder's reader answers, call after call; an Error
// among them fails that call.
function folder(name: string, ...batches: Array<FileSystemEntry[] | Error>): FileSystemDirectoryEntry {
  return {
    isFile: false,
    isDirectory: true,
    name,
    fullPath: "/" + name,
    createReader() {
      let call = 0;
      return {
        readEntries(ok: (e: FileSystemEntry[]) => void, fail: (e: Error) => void) {
          const answer = batches[call++] ?? [];
          setTimeout(() => (answer instanceof Error ? fail(answer) : ok(answer.map((e) => under("/" + name, e)))), 1);
        },
      };
    },
  } as unknown as FileSystemDirectoryEntry;
}

function items(...entries: Array<FileSystemEntry | null>): DropItem[] {
  return entries.map((e) => ({ webkitGetAsEntry: () => e }));
}

const names = (files: File[]) => files.map((f) => f.name);

describe("collectDrop", () => {
  afterEach(() => vi.restoreAllMocks());

  it("hands over the loose files first, then the folders' content level by level", async () => {
    const drop = items(
      folder("a", [file("a1"), folder("a2", [file("a21")], [folder("a3", [file("a31")])])], [file("a4")]),
      file("loose1"),
      folder("b", [file("b1")]),
      file("loose2"),
    );
    expect(names(await collectDrop(drop))).toEqual(["loose1", "loose2", "a1", "a4", "b1", "a21", "a31"]);
  });

  it("keeps what a failing folder listed before the failure and goes on with the rest", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const broken = new Error("listing failed");
    const drop = items(folder("x", [file("x1")], broken, [file("never")]), folder("y", [file("y1")]), file("z"));
    expect(names(await collectDrop(drop))).toEqual(["z", "x1", "y1"]);
    expect(error).toHaveBeenCalledWith(broken);
  });

  it("skips items without an entry and entries that are neither file nor folder", async () => {
    const other = { isFile: false, isDirectory: false, name: "link" } as FileSystemEntry;
    expect(names(await collectDrop(items(null, other, file("f"))))).toEqual(["f"]);
  });

  it("adds nothing when one file cannot be obtained", async () => {
    await expect(collectDrop(items(file("ok"), folder("d", [file("bad", true)])))).rejects.toThrow("cannot read bad");
  });

  it("keeps each folder's path beside its files and leaves the desktop's clutter out of folders", async () => {
    const drop = items(
      folder("photos", [
        file("IMG_0001.jpg"),
        file(".DS_Store"),
        file("Thumbs.db"),
        folder("2023", [file("IMG_0001.jpg"), file("DESKTOP.INI")]),
      ]),
      // A file dropped by itself was meant, whatever its name.
      file("desktop.ini"),
    );
    const found: number[] = [];
    const files = await collectDrop(drop, (n) => found.push(n));
    expect(files.map((f) => [folderOf(f), f.name])).toEqual([
      ["", "desktop.ini"],
      ["photos", "IMG_0001.jpg"],
      ["photos/2023", "IMG_0001.jpg"],
    ]);
    // Counted as the listing goes, the clutter not included.
    expect(found).toEqual([2, 3]);
  });

  it("gives the page its turn between batches of a large drop, the order kept", async () => {
    // Entries that answer at once, as the web view's can: without a pause of
    // its own the whole collection would run before any timer of the page.
    const quick = (name: string) =>
      ({
        ...file(name),
        file: (ok: (f: File) => void) => queueMicrotask(() => ok(new File([name], name))),
      }) as unknown as FileSystemFileEntry;
    const wanted = Array.from({ length: 250 }, (_, i) => `f${i}`);
    let turns = 0;
    const timer = setInterval(() => turns++, 0);
    try {
      expect(names(await collectDrop(items(...wanted.map(quick))))).toEqual(wanted);
    } finally {
      clearInterval(timer);
    }
    expect(turns).toBeGreaterThan(0);
  });

  it("takes every entry while the drop event lasts", async () => {
    let eventOver = false;
    const drop: DropItem[] = ["p", "q"].map((n) => ({
      webkitGetAsEntry: () => (eventOver ? null : file(n)),
    }));
    const collecting = collectDrop(drop);
    eventOver = true;
    expect(names(await collecting)).toEqual(["p", "q"]);
  });
});

describe("orderPickedFiles", () => {
  // What a folder picker hands over (and the window shell for a drop): each
  // file with its path inside the pick, folders walked depth first.
  const picked = (path: string) => {
    const f = new File([path], path.split("/").pop()!);
    Object.defineProperty(f, "webkitRelativePath", { value: path.includes("/") ? path : "" });
    return f;
  };

  it("puts the loose files first, then the folders level by level, without clutter", () => {
    const files = [
      "dossier/un.txt",
      "dossier/sous/profond.txt",
      "dossier/sous/Thumbs.db",
      "dossier/.DS_Store",
      "dossier/deux.txt",
      "seul.txt",
      "autre/trois.txt",
      ".DS_Store",
    ].map(picked);
    expect(orderPickedFiles(files).map((f) => `${folderOf(f)}|${f.name}`)).toEqual([
      "|seul.txt",
      "|.DS_Store",
      "dossier|un.txt",
      "dossier|deux.txt",
      "autre|trois.txt",
      "dossier/sous|profond.txt",
    ]);
  });
});
