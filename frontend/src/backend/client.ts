// The one back-end client: every screen reaches the back end through it.
import type { BoundMethod } from "./bound-methods";
import { callBound, type Answer, type Arguments, type WindowBackend } from "./bridge";
import { encodeChunk, fileKey } from "./chunks";
import type { CreateLink, CreatedLinkResponse, Session, User, UserConfig } from "./records";
import { maxFilesPerPost, postFormToWindow, sendWholeFiles, type PostForm, type WholeFile } from "./whole-file-upload";
import { isWholeFile } from "./whole-files";

export interface SendOptions {
  recipientCount: number;
  // Called once, as soon as the link creation has been asked for and the
  // first file's bytes are on their way; never for a transfer that ends
  // before that.
  started?: () => void;
}

// What the client needs from the web view beyond the bridge; tests replace it.
export interface PagePlatform {
  encodeChunk(chunk: Uint8Array): Promise<string>;
  postForm: PostForm;
}

export const webViewPlatform: PagePlatform = { encodeChunk, postForm: postFormToWindow };

// A picked file that can no longer be read (moved or deleted since).
export class UnreadableFileError extends Error {
  constructor(
    readonly file: File,
    readonly cause: unknown,
  ) {
    super(`cannot read ${file.name}: ${cause instanceof Error ? cause.message : String(cause)}`);
    this.name = "UnreadableFileError";
  }
}

// The answer of a link creation, and whether its link is in the clipboard.
export type SentFiles = CreatedLinkResponse & { copied: boolean };

// One transfer, from its announcement to the end of both its sides.
interface Transfer {
  canceled: boolean;
  linkStarted: boolean;
  // Set once the link creation has answered: the files are no longer read.
  over: boolean;
}

export class BackendClient {
  // The back end knows a transfer's files by their positions only (file1,
  // file2...), so nothing of a transfer (a late close, chunk write or
  // cancel) may still be on its way when the next one starts: each starts
  // once every call of the one before has ended.
  private lastTransfer: Promise<unknown> = Promise.resolve();
  private current?: Transfer;
  // Texts the shell put in the clipboard only after it had answered that it
  // did not: they waited for the window to get the focus back.
  private readonly copiedLate = new Set<string>();
  private readonly lateCopyListeners = new Set<(text: string) => void>();
  private hearingLateCopies = false;

  constructor(
    private readonly backend: WindowBackend,
    private readonly platform: PagePlatform = webViewPlatform,
  ) {}

  private call<M extends BoundMethod>(method: M, ...args: Arguments[M]): Promise<Answer<M>> {
    return callBound(this.backend, method, ...args);
  }

  getVersion(): Promise<string> {
    return this.call("model.Config.GetVersion");
  }

  getOs(): Promise<string> {
    return this.call("model.Config.GetOS");
  }

  // Feeds every file, one after the other. With the transfer's name from
  // Init, the files the user gave go whole to the window, as many as follow
  // one another in one post, and the window reads them from disk at the
  // pace of the upload. Otherwise, or when the window refuses them, a file's
  // bytes go chunk by chunk, one chunk write pending at a time: the back end
  // settles a write only once the upload has taken its bytes, so this keeps
  // pace with the network and holds one chunk and its Base64 text at most.
  // Stops when `feed.stop` says so; a file that cannot be read ends it with
  // an UnreadableFileError.
  async addFiles(files: File[], feed: { transfer?: string; stop?: () => boolean } = {}): Promise<void> {
    const stop = feed.stop ?? (() => false);
    for (let i = 0; i < files.length && !stop();) {
      const run: WholeFile[] = [];
      while (feed.transfer && run.length < maxFilesPerPost && i + run.length < files.length) {
        const file = files[i + run.length];
        if (!isWholeFile(file)) break;
        run.push({ key: fileKey(i + run.length), file });
      }
      if (run.length > 0) {
        i += run.length;
        const whole = await sendWholeFiles(this.platform.postForm, feed.transfer!, run);
        if (whole.outcome === "sent") continue;
        if (whole.outcome === "unreadable") {
          const file = run.find((f) => f.key === whole.key)!.file;
          throw new UnreadableFileError(file, new Error(whole.text));
        }
        if (whole.outcome === "failed") {
          // The back end ended these files' streams; the link creation says
          // how the transfer ends. The other files may still go.
          console.error(whole.text);
          continue;
        }
        console.warn(whole.text);
        for (const { key, file } of run) {
          if (stop() || !(await this.sendChunks(key, file, stop))) return;
        }
        continue;
      }
      if (feed.transfer) console.warn("not a file the user gave");
      if (!(await this.sendChunks(fileKey(i), files[i], stop))) return;
      i++;
    }
  }

  // One file's bytes chunk by chunk, then its close; false when `stop` said
  // so before its end (the file is then left unclosed).
  private async sendChunks(key: string, file: File, stop: () => boolean): Promise<boolean> {
    const reader = file.stream().getReader();
    for (;;) {
      if (stop()) {
        reader.cancel().catch(() => {});
        return false;
      }
      let chunk: string | undefined;
      try {
        const { done, value } = await reader.read();
        if (done) break;
        if (value.byteLength === 0) continue;
        chunk = await this.platform.encodeChunk(value);
      } catch (err) {
        throw new UnreadableFileError(file, err);
      }
      try {
        await this.call("controller.UploadBindings.WriteFileChunk", key, file.name, chunk);
      } catch (err) {
        // The back end no longer takes this file; the others may still go.
        console.error(err);
        reader.cancel().catch(() => {});
        break;
      }
    }
    await this.call("controller.UploadBindings.CloseFile", key);
    return true;
  }

  // Sends the files and answers once both sides, the link creation and the
  // feeding of the files, have ended; a failure of one ends the other.
  sendFiles(files: File[], options: SendOptions): Promise<SentFiles> {
    const transfer: Transfer = { canceled: false, linkStarted: false, over: false };
    this.current = transfer;
    const run = this.lastTransfer.then(() => this.transfer(transfer, files, options));
    this.lastTransfer = run.catch(() => {});
    return run;
  }

  private async transfer(transfer: Transfer, files: File[], options: SendOptions): Promise<SentFiles> {
    const keys = files.map((_, i) => fileKey(i));
    const link: CreateLink = {
      documents: files.map((f, i) => ({ key: keys[i], filename: f.name, fileSize: f.size })),
      recipientCount: options.recipientCount,
    };
    // The transfer's name lets the window take its files whole; a back end
    // that names none takes them chunk by chunk.
    const named = await this.call("controller.UploadBindings.Init", keys);
    // Canceled while the files were announced: the link creation never starts.
    if (transfer.canceled) return { status: "canceled", data: null, error: null, copied: false };
    transfer.linkStarted = true;
    const creating = this.call("controller.LinkBindings.LinkCreate", link).finally(() => {
      transfer.over = true;
    });
    const feed = { transfer: named ?? undefined, stop: () => transfer.over };
    const feeding = this.addFiles(files, feed).catch(async (err) => {
      // The link creation waits for bytes that will never come: end it.
      await this.call("controller.LinkBindings.Cancel").catch(() => {});
      throw err;
    });
    // addFiles has handed the first file over (its post or its first read)
    // before its first wait.
    options.started?.();
    const [answer, fed] = await Promise.allSettled([creating, feeding]);
    // A file that cannot be read is the reason, whatever the canceled
    // creation answered.
    if (fed.status === "rejected") throw fed.reason;
    if (answer.status === "rejected") throw answer.reason;
    const response: CreatedLinkResponse = answer.value;
    const copied = response.status !== "canceled" && response.data ? await this.copyLink(response.data.text) : false;
    return { ...response, copied };
  }

  // Puts the text in the clipboard through the window shell, which hands it
  // over to the desktop's clipboard manager when the window closes; true
  // when the shell says the clipboard holds it.
  async copyLink(text: string): Promise<boolean> {
    try {
      // Heard from before the answer: the window may get the focus back
      // before anyone asks whenCopiedLate.
      this.hearLateCopies();
      if ((await this.backend.runtime.ClipboardSetText(text)) === true) return true;
      console.warn("The clipboard did not take the link");
    } catch (err) {
      console.warn(err);
    }
    return false;
  }

  // Runs `callback` once `text` reaches the clipboard after copyLink said
  // it had not (the shell keeps it for the window's next focus): at once
  // when it already has. Answers the function that stops waiting.
  whenCopiedLate(text: string, callback: () => void): () => void {
    if (this.copiedLate.has(text)) {
      callback();
      return () => {};
    }
    this.hearLateCopies();
    const listener = (copied: string) => {
      if (copied === text) callback();
    };
    this.lateCopyListeners.add(listener);
    return () => this.lateCopyListeners.delete(listener);
  }

  private hearLateCopies(): void {
    if (this.hearingLateCopies) return;
    this.hearingLateCopies = true;
    this.backend.runtime.EventsOn("clipboard", (copied: unknown) => {
      if (typeof copied !== "string") return;
      this.copiedLate.add(copied);
      for (const listener of [...this.lateCopyListeners]) listener(copied);
    });
  }

  // Answers the function that removes this callback only: another screen's
  // listener on "progress" keeps receiving.
  subscribeProgress(callback: (progress: number) => void): () => void {
    return this.backend.runtime.EventsOn("progress", callback);
  }

  // After each save of the configuration, whether the file holds it all.
  subscribeConfigSaved(callback: (saved: boolean) => void): () => void {
    return this.backend.runtime.EventsOn("configSaved", (saved: unknown) => {
      if (typeof saved === "boolean") callback(saved);
      else console.warn("configSaved with", saved);
    });
  }

  // Cancels the transfer in progress: before its link creation has started,
  // that creation never starts; after, the back end cancels it (it goes by
  // the order of the calls, so the cancel reaches it even when it is still
  // on its way).
  cancel(): Promise<void> {
    const transfer = this.current;
    if (transfer) transfer.canceled = true;
    if (transfer && !transfer.linkStarted) return Promise.resolve();
    return this.call("controller.LinkBindings.Cancel");
  }

  // Asks for the files that wait for a drop zone; they come as the shell's
  // drop (see DropZone).
  dropZoneShown(): void {
    this.backend.runtime.DropZoneShown();
  }

  sendEmail(text: string): void {
    this.backend.runtime.BrowserOpenURL("mailto:?body=" + encodeURIComponent(text));
  }

  getUser(): Promise<User | null> {
    return this.call("controller.UserBindings.UserGet");
  }

  openDashboard(): Promise<void> {
    return this.call("controller.UserBindings.UserOpenDashboard");
  }

  getUserConfig(): Promise<UserConfig> {
    return this.call("controller.UserConfigBindings.UserConfigGet");
  }

  // Answers the configuration as the back end stored it.
  setUserConfig(config: Partial<UserConfig>): Promise<UserConfig> {
    return this.call("controller.UserConfigBindings.UserConfigSet", config);
  }

  login(options: { sId?: string; baseUrl?: string } = {}): Promise<User | null> {
    return this.call("controller.AuthBindings.Login", { sId: options.sId ?? "", baseUrl: options.baseUrl ?? "" });
  }

  cancelLogin(): Promise<void> {
    return this.call("controller.AuthBindings.CancelLogin");
  }

  getSessions(): Promise<Session[] | null> {
    return this.call("controller.SessionBindings.SessionList");
  }

  logout(): Promise<void> {
    return this.call("controller.AuthBindings.Logout");
  }

  // What became of the latest sign-in's token: "kept", "no-keyring",
  // "not-kept", or "" when none was stored yet.
  keyringStatus(): Promise<string> {
    return this.call("controller.AuthBindings.KeyringStatus");
  }

  // Gives up waiting for the keyring to be unlocked ("locked" above).
  keyringSkip(): Promise<void> {
    return this.call("controller.AuthBindings.KeyringSkip");
  }
}
