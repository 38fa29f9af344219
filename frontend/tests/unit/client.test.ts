import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BackendClient, UnreadableFileError, type PagePlatform } from "../../src/backend/client";
import type { WindowBackend } from "../../src/backend/bridge";
import { markWholeFiles } from "../../src/backend/whole-files";
import { maxFilesPerPost } from "../../src/backend/whole-file-upload";
import { MalformedAnswer } from "../../src/backend/json-shape";
import { loadScreenFake } from "./screen-fake";

// A promise the test settles by hand.
function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
type Deferred<T = void> = ReturnType<typeof deferred<T>>;

const flush = () => new Promise((r) => setTimeout(r, 0));

// Records every step of the feeding in one timeline: a chunk handed out by a
// file's stream ("read"), a bound call, and a call's answer.
class Recorder {
  timeline: string[] = [];
  canceled: string[] = [];

  // A file whose stream hands out the given chunks, each only when asked
  // for (no read-ahead), or fails after them when `failAfter` is set.
  file(name: string, chunks: string[], failAfter = false): File {
    const bytes = chunks.map((c) => new TextEncoder().encode(c));
    const size = bytes.reduce((n, b) => n + b.length, 0);
    const f = new File(chunks, name);
    let at = 0;
    // The stream's own methods have a `this` of their own.
    // eslint-disable-next-line @typescript-eslint/no-this-alias
    const rec = this;
    Object.defineProperty(f, "size", { value: size });
    f.stream = () =>
      new ReadableStream<Uint8Array>(
        {
          pull(controller) {
            if (at < bytes.length) {
              rec.timeline.push(`read ${name} ${chunks[at]}`);
              controller.enqueue(bytes[at++]);
            } else if (failAfter) {
              controller.error(new Error(`cannot read ${name}`));
            } else {
              controller.close();
            }
          },
          cancel() {
            rec.canceled.push(name);
          },
        },
        { highWaterMark: 0 },
      ) as ReturnType<File["stream"]>;
    return f;
  }
}

interface FakeBridge {
  bridge: WindowBackend;
  writes: Array<{ key: string; name: string; text: string; answer: Deferred }>;
  pending: () => number;
  closeAnswers: Map<string, Deferred>;
  calls: Array<{ path: string; args: unknown[] }>;
  // Each LinkCreate call answers with the next of these; Cancel answers the
  // pending one "canceled", as the back end does.
  linkCreates: Array<Deferred<unknown>>;
  linkCreate: Deferred<unknown>;
  init?: Deferred;
  clipboard: boolean | "throws";
}

function fakeBridge(rec: Recorder, opts: { autoWrite?: boolean; autoClose?: boolean } = {}): FakeBridge {
  const fb: FakeBridge = {
    writes: [],
    pending: () => fb.writes.filter((w) => !(w as any).done).length,
    closeAnswers: new Map(),
    calls: [],
    linkCreates: [],
    get linkCreate() {
      if (fb.linkCreates.length === 0) fb.linkCreates.push(deferred<unknown>());
      return fb.linkCreates[0];
    },
    clipboard: true,
    bridge: undefined as unknown as WindowBackend,
  };
  let linkCalls = 0;
  const call =
    (path: string, fn: (...a: any[]) => any) =>
    (...args: any[]) => {
      fb.calls.push({ path, args });
      return fn(...args);
    };
  fb.bridge = {
    controller: {
      AuthBindings: {
        Login: call("Login", async () => null),
        CancelLogin: call("CancelLogin", async () => {}),
        Logout: call("Logout", async () => {}),
      },
      UploadBindings: {
        Init: call("Init", () => (fb.init ? fb.init.promise : Promise.resolve())),
        WriteFileChunk: call("WriteFileChunk", (key: string, name: string, text: string) => {
          rec.timeline.push(`write ${key} ${Buffer.from(text, "base64").toString()}`);
          const answer = deferred();
          const entry = { key, name, text, answer };
          fb.writes.push(entry);
          answer.promise.then(
            () => ((entry as any).done = true),
            () => ((entry as any).done = true),
          );
          if (opts.autoWrite) answer.resolve();
          return answer.promise;
        }),
        CloseFile: call("CloseFile", (key: string) => {
          rec.timeline.push(`close ${key}`);
          const answer = deferred();
          fb.closeAnswers.set(key, answer);
          if (opts.autoClose !== false) answer.resolve();
          return answer.promise;
        }),
      },
      LinkBindings: {
        LinkCreate: call("LinkCreate", () => {
          while (fb.linkCreates.length <= linkCalls) fb.linkCreates.push(deferred<unknown>());
          return fb.linkCreates[linkCalls++].promise;
        }),
        Cancel: call("Cancel", async () => {
          fb.linkCreates[linkCalls - 1]?.resolve({ status: "canceled" });
        }),
      },
      UserBindings: {
        UserGet: call("UserGet", async () => ({ email: "a@b.c" })),
        UserOpenDashboard: call("UserOpenDashboard", async () => {}),
      },
      SessionBindings: { SessionList: call("SessionList", async () => null) },
      UserConfigBindings: {
        UserConfigGet: call("UserConfigGet", async () => ({})),
        UserConfigSet: call("UserConfigSet", async (c: unknown) => c),
      },
    },
    model: {
      Config: {
        GetOS: call("GetOS", async () => "linux"),
        GetVersion: call("GetVersion", async () => "0.4.1"),
      },
    },
    runtime: {
      EventsOn: call("EventsOn", () => () => {}),
      EventsOff: call("EventsOff", () => {}),
      BrowserOpenURL: call("BrowserOpenURL", () => {}),
      ClipboardSetText: call("ClipboardSetText", async () => {
        if (fb.clipboard === "throws") throw "no display";
        return fb.clipboard;
      }),
      DropZoneShown: call("DropZoneShown", () => {}),
    },
  } as WindowBackend;
  return fb;
}

function platform() {
  const p: PagePlatform = {
    encodeChunk: async (chunk) => Buffer.from(chunk).toString("base64"),
    postForm: async () => {
      throw new Error("no window here");
    },
  };
  return { platform: p };
}

const callsOf = (fb: FakeBridge, path: string) => fb.calls.filter((c) => c.path === path).map((c) => c.args);

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("addFiles", () => {
  it("keeps one chunk write pending and reads the next chunk only after it settled", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec);
    const client = new BackendClient(fb.bridge, platform().platform);
    const files = [rec.file("a.txt", ["a1", "a2", "a3"]), rec.file("empty.bin", []), rec.file("b.txt", ["b1"])];
    const feeding = client.addFiles(files);

    for (let n = 0; n < 4; n++) {
      await flush();
      // Nothing moves while the write is pending.
      expect(fb.pending()).toBe(1);
      const before = rec.timeline.length;
      await flush();
      expect(rec.timeline.length).toBe(before);
      fb.writes[n].answer.resolve();
    }
    await feeding;

    expect(rec.timeline).toEqual([
      "read a.txt a1",
      "write file1 a1",
      "read a.txt a2",
      "write file1 a2",
      "read a.txt a3",
      "write file1 a3",
      "close file1",
      // A file of 0 bytes is closed without any write.
      "close file2",
      "read b.txt b1",
      "write file3 b1",
      "close file3",
    ]);
    expect(fb.writes.map((w) => w.name)).toEqual(["a.txt", "a.txt", "a.txt", "b.txt"]);
    // Standard Base64 with padding.
    expect(fb.writes[0].text).toBe("YTE=");
  });

  it("stops reading a file whose chunk write was refused, closes it and goes on with the next", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec);
    const client = new BackendClient(fb.bridge, platform().platform);
    const feeding = client.addFiles([rec.file("a", ["a1", "a2", "a3"]), rec.file("b", ["b1"])]);
    await flush();
    fb.writes[0].answer.resolve();
    await flush();
    fb.writes[1].answer.reject("stream closed");
    await flush();
    await flush();
    fb.writes[2].answer.resolve();
    await feeding;
    expect(rec.timeline).toEqual([
      "read a a1",
      "write file1 a1",
      "read a a2",
      "write file1 a2",
      "close file1",
      "read b b1",
      "write file2 b1",
      "close file2",
    ]);
    expect(rec.canceled).toEqual(["a"]);
    expect(console.error).toHaveBeenCalledWith("stream closed");
  });

  it("ends with the error of a file that cannot be read, or of a refused close", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec, { autoWrite: true });
    const client = new BackendClient(fb.bridge, platform().platform);
    await expect(client.addFiles([rec.file("a", ["a1"], true), rec.file("b", ["b1"])])).rejects.toThrow("cannot read a");
    expect(rec.timeline).toEqual(["read a a1", "write file1 a1"]);

    const rec2 = new Recorder();
    const fb2 = fakeBridge(rec2, { autoWrite: true, autoClose: false });
    const client2 = new BackendClient(fb2.bridge, platform().platform);
    const feeding = client2.addFiles([rec2.file("a", ["a1"]), rec2.file("b", ["b1"])]);
    await flush();
    await flush();
    fb2.closeAnswers.get("file1")!.reject("file does not exist");
    await expect(feeding).rejects.toBe("file does not exist");
    expect(rec2.timeline).toEqual(["read a a1", "write file1 a1", "close file1"]);
  });
});

// The window's side of whole files: each post waits for the test's answer.
function windowPosts(rec: Recorder) {
  type Answer = { status: number; text: string; file?: string };
  const posts: Array<{ address: string; file: File; files: File[]; answer: Deferred<Answer> }> = [];
  const postForm = (address: string, form: FormData) => {
    const files = form.getAll("file") as File[];
    rec.timeline.push(`post ${address} ${files.map((f) => f.name).join(" ")}`);
    const answer = deferred<Answer>();
    posts.push({ address, file: files[0], files, answer });
    return answer.promise;
  };
  return { posts, postForm };
}

describe("addFiles with the window's upload address", () => {
  it("posts the files the user gave whole in one form, reading and writing none of them", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec);
    const { posts, postForm } = windowPosts(rec);
    const client = new BackendClient(fb.bridge, { ...platform().platform, postForm });
    const files = [rec.file("a b.pdf", ["a1", "a2"]), rec.file("vide", [])];
    markWholeFiles(files);
    const feeding = client.addFiles(files, { transfer: "t/1" });
    await flush();
    expect(posts.length).toBe(1);
    expect(posts[0].files).toEqual(files);
    posts[0].answer.resolve({ status: 200, text: "sent" });
    await feeding;
    expect(rec.timeline).toEqual(["post /upload/t%2F1/file1,file2?size=4,0 a b.pdf vide"]);
    // The window's end of each body closed its files.
    expect(fb.calls.map((c) => c.path)).toEqual([]);
  });

  // Files the page made itself break a run of given files: the document
  // order is the order of the streams the link creation reads.
  type Layout = { what: string; given: boolean[]; count?: number; timeline: (n: number) => string[] };
  const layouts: Layout[] = [
    {
      what: "a file made in the page between given ones",
      given: [true, false, true],
      timeline: () => [
        "post /upload/t1/file1?size=2 f0",
        "read f1 x",
        "write file2 x",
        "close file2",
        "post /upload/t1/file3?size=2 f2",
      ],
    },
    {
      what: "more given files than one form holds",
      given: [],
      count: maxFilesPerPost + 1,
      timeline: (n) => [
        `post /upload/t1/${Array.from({ length: n - 1 }, (_, i) => `file${i + 1}`).join(",")}?size=${Array(n - 1)
          .fill(2)
          .join(",")} ${Array.from({ length: n - 1 }, (_, i) => `f${i}`).join(" ")}`,
        `post /upload/t1/file${n}?size=2 f${n - 1}`,
      ],
    },
  ];
  it.each(layouts)("posts each run of given files in order: $what", async (c) => {
    const rec = new Recorder();
    const fb = fakeBridge(rec, { autoWrite: true });
    const { posts, postForm } = windowPosts(rec);
    const client = new BackendClient(fb.bridge, { ...platform().platform, postForm });
    const given = c.count ? Array(c.count).fill(true) : c.given;
    const files = given.map((g, i) => {
      const f = rec.file(`f${i}`, g ? ["aa"] : ["x"]);
      if (g) markWholeFiles([f]);
      return f;
    });
    const feeding = client.addFiles(files, { transfer: "t1" });
    for (let answered = 0; answered < files.length; answered++) {
      await flush();
      posts[answered]?.answer.resolve({ status: 200, text: "sent" });
    }
    await feeding;
    expect(rec.timeline).toEqual(c.timeline(files.length));
  });

  type Refusal = { what: string; mark: boolean; transfer?: string; answer?: { status: number; text: string } | "rejects" };
  const refusals: Refusal[] = [
    {
      what: "the window refuses the body",
      mark: true,
      transfer: "t1",
      answer: { status: 409, text: "second upload body for file1" },
    },
    { what: "the window does not answer", mark: true, transfer: "t1", answer: "rejects" },
    { what: "the file was not given by the user", mark: false, transfer: "t1" },
    { what: "the back end named no transfer", mark: true },
  ];
  it.each(refusals)("goes chunk by chunk when $what", async (c) => {
    const rec = new Recorder();
    const fb = fakeBridge(rec, { autoWrite: true });
    const { posts, postForm } = windowPosts(rec);
    const client = new BackendClient(fb.bridge, { ...platform().platform, postForm });
    const file = rec.file("a", ["a1", "a2"]);
    if (c.mark) markWholeFiles([file]);
    const feeding = client.addFiles([file], { transfer: c.transfer });
    await flush();
    if (c.answer === "rejects") posts[0].answer.reject(new TypeError("Load failed"));
    else if (c.answer) posts[0].answer.resolve(c.answer);
    await feeding;
    const posted = c.answer ? ["post /upload/t1/file1?size=4 a"] : [];
    expect(rec.timeline).toEqual([...posted, "read a a1", "write file1 a1", "read a a2", "write file1 a2", "close file1"]);
  });

  it("loses only the files whose body the back end took and failed", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec, { autoWrite: true });
    const { posts, postForm } = windowPosts(rec);
    const client = new BackendClient(fb.bridge, { ...platform().platform, postForm });
    const files = [rec.file("a", ["a1"]), rec.file("b", ["b1"])];
    markWholeFiles([files[0]]);
    const feeding = client.addFiles(files, { transfer: "t1" });
    await flush();
    const why = "context canceled";
    posts[0].answer.resolve({ status: 500, text: why, file: "file1" });
    await feeding;
    expect(rec.timeline).toEqual(["post /upload/t1/file1?size=2 a", "read b b1", "write file2 b1", "close file2"]);
    expect(console.error).toHaveBeenCalledWith(why);
  });

  const unreadable = [
    { what: "the file the window names", named: "file2", index: 1 },
    { what: "the form's first file when the window names none", named: undefined, index: 0 },
    { what: "the form's first file when the window names one not in it", named: "file9", index: 0 },
  ];
  it.each(unreadable)("ends with the UnreadableFileError of $what when the window says it changed or went away", async (c) => {
    const rec = new Recorder();
    const fb = fakeBridge(rec, { autoWrite: true });
    const { posts, postForm } = windowPosts(rec);
    const client = new BackendClient(fb.bridge, { ...platform().platform, postForm });
    const files = [rec.file("a", ["a1"]), rec.file("b", ["b1"]), rec.file("c", ["c1"])];
    markWholeFiles(files);
    const feeding = client.addFiles(files, { transfer: "t1" });
    await flush();
    const why = 'file "b" changed or disappeared while it was being sent: 0 of its 2 bytes came';
    posts[0].answer.resolve({ status: 422, text: why, file: c.named });
    const error = await feeding.catch((e) => e);
    expect(error).toBeInstanceOf(UnreadableFileError);
    expect(error.file).toBe(files[c.index]);
    expect(error.message).toContain(why);
    // Neither the files' chunks nor another post.
    expect(rec.timeline).toEqual(["post /upload/t1/file1,file2,file3?size=2,2,2 a b c"]);
    expect(fb.calls).toEqual([]);
  });
});

describe("sendFiles", () => {
  const link = {
    url: "https://s.test/l/1",
    text: "Voici le lien : https://s.test/l/1",
    userCarbon: 12,
    sparedCarbon: 3,
    counters: [{ name: "car", value: 10, unit: "km" }],
  };
  const settled = (p: Promise<unknown>) => {
    let done = false;
    p.then(
      () => (done = true),
      () => (done = true),
    );
    return () => done;
  };

  it("announces the files, starts the link creation before feeding them, and answers its response", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec, { autoWrite: true });
    const client = new BackendClient(fb.bridge, platform().platform);
    const sending = client.sendFiles([rec.file("a.pdf", ["aa"]), rec.file("b.pdf", ["bbb"])], { recipientCount: 4 });
    await flush();
    await flush();
    expect(fb.calls.map((c) => c.path).slice(0, 3)).toEqual(["Init", "LinkCreate", "WriteFileChunk"]);
    expect(callsOf(fb, "Init")).toEqual([[["file1", "file2"]]]);
    expect(JSON.parse(JSON.stringify(callsOf(fb, "LinkCreate")[0][0]))).toEqual({
      documents: [
        { key: "file1", filename: "a.pdf", fileSize: 2 },
        { key: "file2", filename: "b.pdf", fileSize: 3 },
      ],
      recipientCount: 4,
    });
    fb.linkCreate.resolve({ status: "success", data: link });
    const response = await sending;
    expect(response.status).toBe("success");
    expect(response.data?.counters?.[0].name).toBe("car");
    expect(callsOf(fb, "CloseFile")).toEqual([["file1"], ["file2"]]);
  });

  it("says it started once the link creation is asked for and the first file's bytes are on their way", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec);
    fb.init = deferred();
    fb.bridge.controller.UploadBindings.Init = ((init) => async (keys: string[]) => {
      await init(keys);
      return "t-1";
    })(fb.bridge.controller.UploadBindings.Init);
    const { posts, postForm } = windowPosts(rec);
    const client = new BackendClient(fb.bridge, { ...platform().platform, postForm });
    const [a, b] = [rec.file("a.pdf", ["aa"]), rec.file("b.pdf", ["bbb"])];
    markWholeFiles([a, b]);
    const seen: string[][] = [];
    const sending = client.sendFiles([a, b], {
      recipientCount: 1,
      started: () => seen.push([...fb.calls.map((c) => c.path), ...posts.map((p) => p.address)]),
    });
    await flush();
    // Not while the files are announced.
    expect(seen).toEqual([]);
    fb.init.resolve();
    await flush();
    expect(seen).toEqual([["Init", "LinkCreate", "/upload/t-1/file1,file2?size=2,3"]]);
    posts[0].answer.resolve({ status: 200, text: "sent" });
    fb.linkCreate.resolve({ status: "success", data: link });
    expect((await sending).status).toBe("success");
    expect(seen.length).toBe(1);
  });

  it("posts each transfer's files under the name Init gave it, the next transfer only once the post settled", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec);
    const init = fb.bridge.controller.UploadBindings.Init;
    let named = 0;
    fb.bridge.controller.UploadBindings.Init = async (keys) => {
      await init(keys);
      return `t-${++named}`;
    };
    const { posts, postForm } = windowPosts(rec);
    const client = new BackendClient(fb.bridge, { ...platform().platform, postForm });
    const [a, b] = [rec.file("a.pdf", ["aa"]), rec.file("b.pdf", ["bbb"])];
    markWholeFiles([a, b]);
    const first = client.sendFiles([a], { recipientCount: 1 });
    await flush();
    expect(posts.map((p) => p.address)).toEqual(["/upload/t-1/file1?size=2"]);
    // The service refuses the link at once while the window still reads
    // the file, and the user sends again.
    fb.linkCreates[0].reject("quota");
    const second = client.sendFiles([b], { recipientCount: 1 });
    await flush();
    await flush();
    expect(callsOf(fb, "Init").length).toBe(1);
    posts[0].answer.resolve({ status: 500, text: "context canceled" });
    await expect(first).rejects.toBe("quota");
    await flush();
    await flush();
    expect(posts.map((p) => p.address)).toEqual(["/upload/t-1/file1?size=2", "/upload/t-2/file1?size=3"]);
    posts[1].answer.resolve({ status: 200, text: "sent" });
    fb.linkCreates[1].resolve({ status: "success", data: link });
    expect((await second).status).toBe("success");
    expect(callsOf(fb, "WriteFileChunk")).toEqual([]);
    expect(callsOf(fb, "Cancel")).toEqual([]);
  });

  type Case = { what: string; clipboard: boolean | "throws"; answer: object; asked: string[]; copied: boolean };
  const cases: Case[] = [
    {
      what: "the shell takes the link",
      clipboard: true,
      answer: { status: "success", data: link },
      asked: [link.text],
      copied: true,
    },
    {
      what: "the shell refuses it",
      clipboard: false,
      answer: { status: "success", data: link },
      asked: [link.text],
      copied: false,
    },
    {
      what: "the shell call fails",
      clipboard: "throws",
      answer: { status: "success", data: link },
      asked: [link.text],
      copied: false,
    },
    { what: "nothing when canceled", clipboard: true, answer: { status: "canceled", data: link }, asked: [], copied: false },
    {
      what: "nothing without data",
      clipboard: true,
      answer: { status: "error", error: { status: 413, detail: "Quota" } },
      asked: [],
      copied: false,
    },
  ];
  it.each(cases)("clipboard: $what", async (c) => {
    const rec = new Recorder();
    const fb = fakeBridge(rec, { autoWrite: true });
    fb.clipboard = c.clipboard;
    const client = new BackendClient(fb.bridge, platform().platform);
    fb.linkCreate.resolve(c.answer);
    const response = await client.sendFiles([rec.file("a", ["a"])], { recipientCount: 1 });
    expect(response.status).toBe((c.answer as { status: string }).status);
    expect(callsOf(fb, "ClipboardSetText").map((a) => a[0])).toEqual(c.asked);
    expect(response.copied).toBe(c.copied);
  });

  it("rejects a link answer of the wrong form and copies nothing of it", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec, { autoWrite: true });
    const client = new BackendClient(fb.bridge, platform().platform);
    fb.linkCreate.resolve({ status: "success", data: { ...link, text: { fr: link.text } } });
    const error = await client.sendFiles([rec.file("a", ["a"])], { recipientCount: 1 }).catch((e) => e);
    expect(error).toBeInstanceOf(MalformedAnswer);
    expect(error.where).toBe("controller.LinkBindings.LinkCreate.data.text");
    expect(callsOf(fb, "ClipboardSetText")).toEqual([]);
  });

  it("answers a failed link creation only once the feeding has ended, and stops reading the files", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec);
    const client = new BackendClient(fb.bridge, platform().platform);
    const sending = client.sendFiles([rec.file("a", ["a1", "a2"]), rec.file("b", ["b1"])], { recipientCount: 1 });
    const done = settled(sending);
    await flush();
    expect(fb.pending()).toBe(1);
    fb.linkCreate.reject("request failed");
    await flush();
    expect(done()).toBe(false);
    // The back end fails the pending write once its creation has ended.
    fb.writes[0].answer.reject("stream closed");
    await expect(sending).rejects.toBe("request failed");
    expect(rec.timeline).toEqual(["read a a1", "write file1 a1", "close file1"]);
    expect(callsOf(fb, "Cancel")).toEqual([]);
  });

  it("cancels the link creation when a file cannot be read, and rejects naming that file once it has answered", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec, { autoWrite: true });
    const client = new BackendClient(fb.bridge, platform().platform);
    const unreadable = rec.file("gone.pdf", ["g1"], true);
    const sending = client.sendFiles([rec.file("a", ["a1"]), unreadable, rec.file("c", ["c1"])], { recipientCount: 1 });
    const error = await sending.catch((e) => e);
    expect(error).toBeInstanceOf(UnreadableFileError);
    expect(error.file).toBe(unreadable);
    expect(error.message).toContain("gone.pdf");
    expect(callsOf(fb, "Cancel")).toEqual([[]]);
    expect(rec.timeline).toEqual(["read a a1", "write file1 a1", "close file1", "read gone.pdf g1", "write file2 g1"]);
  });

  it("starts a transfer only once every call of the one before has ended", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec);
    const client = new BackendClient(fb.bridge, platform().platform);
    const first = client.sendFiles([rec.file("a", ["a1", "a2"])], { recipientCount: 1 });
    await flush();
    fb.linkCreates[0].reject("request failed");
    // The page is back on the drop screen and sends again at once.
    const second = client.sendFiles([rec.file("b", ["b1"])], { recipientCount: 1 });
    await flush();
    expect(callsOf(fb, "Init")).toEqual([[["file1"]]]);
    fb.writes[0].answer.reject("stream closed");
    await expect(first).rejects.toBe("request failed");
    await flush();
    expect(callsOf(fb, "Init")).toEqual([[["file1"]], [["file1"]]]);
    await flush();
    // The first transfer's calls all came before the second's Init.
    const order = fb.calls.map((c) => c.path + (c.path === "CloseFile" ? ":" + c.args[0] : ""));
    expect(order.slice(order.lastIndexOf("Init"))).toEqual(["Init", "LinkCreate", "WriteFileChunk"]);
    expect(order.slice(0, order.lastIndexOf("Init"))).toEqual(["Init", "LinkCreate", "WriteFileChunk", "CloseFile:file1"]);
    fb.writes[1].answer.resolve();
    fb.linkCreates[1].resolve({ status: "success", data: link });
    expect((await second).status).toBe("success");
  });

  it("never starts the link creation when canceled while the files are announced", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec, { autoWrite: true });
    fb.init = deferred();
    const client = new BackendClient(fb.bridge, platform().platform);
    const sending = client.sendFiles([rec.file("a", ["a1"])], { recipientCount: 1 });
    await flush();
    await client.cancel();
    fb.init.resolve();
    const response = await sending;
    expect(response.status).toBe("canceled");
    expect(callsOf(fb, "LinkCreate")).toEqual([]);
    expect(callsOf(fb, "WriteFileChunk")).toEqual([]);
    expect(callsOf(fb, "Cancel")).toEqual([]);
  });

  it("cancels a started link creation through the back end, and answers once both sides ended", async () => {
    const rec = new Recorder();
    const fb = fakeBridge(rec);
    const client = new BackendClient(fb.bridge, platform().platform);
    const sending = client.sendFiles([rec.file("a", ["a1", "a2"])], { recipientCount: 1 });
    const done = settled(sending);
    await flush();
    await client.cancel();
    expect(callsOf(fb, "Cancel")).toEqual([[]]);
    await flush();
    expect(done()).toBe(false);
    fb.writes[0].answer.reject("stream closed");
    const response = await sending;
    expect(response.status).toBe("canceled");
    expect(callsOf(fb, "ClipboardSetText")).toEqual([]);
  });
});

describe("other calls", () => {
  it("signs in with empty texts for the options not given, and mails the text as the body", async () => {
    const fb = fakeBridge(new Recorder());
    const client = new BackendClient(fb.bridge, platform().platform);
    await client.login();
    await client.login({ sId: "s-1" });
    await client.login({ baseUrl: "https://corp.test" });
    expect(callsOf(fb, "Login").map((a) => JSON.parse(JSON.stringify(a[0])))).toEqual([
      { sId: "", baseUrl: "" },
      { sId: "s-1", baseUrl: "" },
      { sId: "", baseUrl: "https://corp.test" },
    ]);
    client.sendEmail("Lien : https://s.test/l?a=1&b=2\nMerci");
    expect(callsOf(fb, "BrowserOpenURL")).toEqual([
      ["mailto:?body=Lien%20%3A%20https%3A%2F%2Fs.test%2Fl%3Fa%3D1%26b%3D2%0AMerci"],
    ]);
  });
});

describe("subscribeProgress", () => {
  it("removes only the listener it was given for: another screen's keeps receiving", () => {
    const { backend, fake } = loadScreenFake();
    const client = new BackendClient(backend, platform().platform);
    const [leaving, staying]: number[][] = [[], []];
    const unsubscribe = client.subscribeProgress((p) => leaving.push(p));
    client.subscribeProgress((p) => staying.push(p));
    fake.emit("progress", 0.25);
    unsubscribe();
    fake.emit("progress", 0.5);
    unsubscribe();
    fake.emit("progress", 0.75);
    expect(leaving).toEqual([0.25]);
    expect(staying).toEqual([0.25, 0.5, 0.75]);
  });
});
