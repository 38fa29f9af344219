import { afterEach, describe, expect, it, vi } from "vitest";
import { collectDrop, type DropItem } from "../../src/logic/collect-drop";

// Small stand-ins for the web view's file-system entries.
function file(name: string, broken = false): FileSystemFileEntry {
  return {
    isFile: true,
    isDirectory: false,
    name,
    file: (ok: (f: File) => void, fail: (e: Error) => void) =>
      setTimeout(() => (broken ? fail(new Error(`cannot read ${name}`)) : ok(new File([name], name))), 1),
  } as unknown as FileSystemFileEntry;
}

// `batches` are what the folder's reader answers, call after call; an Error
// among them fails that call.
function folder(name: string, ...batches: Array<FileSystemEntry[] | Error>): FileSystemDirectoryEntry {
  return {
    isFile: false,
    isDirectory: true,
    name,
    createReader() {
      let call = 0;
      return {
        readEntries(ok: (e: FileSystemEntry[]) => void, fail: (e: Error) => void) {
          const answer = batches[call++] ?? [];
          setTimeout(() => (answer instanceof Error ? fail(answer) : ok(answer)), 1);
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
