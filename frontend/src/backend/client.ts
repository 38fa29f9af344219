// The one back-end client: every screen reaches the back end through it.
import type { Bridge } from "./bridge";
import { encodeChunk, fileKey } from "./chunks";
import { CreateLink, CreatedLinkResponse, Document, LoginOptions, Session, User, UserConfig } from "./records";

export interface SendOptions {
  recipientCount: number;
}

// What the client needs from the web view beyond the bridge; tests replace it.
export interface PagePlatform {
  encodeChunk(chunk: Uint8Array): Promise<string>;
  writeWebClipboard(text: string): Promise<void>;
}

export const webViewPlatform: PagePlatform = {
  encodeChunk,
  async writeWebClipboard(text) {
    const item = new ClipboardItem({ "text/plain": new Blob([text], { type: "text/plain" }) });
    await navigator.clipboard.write([item]);
  },
};

export class BackendClient {
  constructor(
    private readonly bridge: Bridge,
    private readonly platform: PagePlatform = webViewPlatform,
  ) {}

  getVersion(): Promise<string> {
    return this.bridge.model.Config.GetVersion();
  }

  getOs(): Promise<string> {
    return this.bridge.model.Config.GetOS();
  }

  // Feeds every file's bytes, one chunk write pending at a time: the back end
  // settles a write only once the upload has taken its bytes, so this keeps
  // pace with the network and holds one chunk and its Base64 text at most.
  async addFiles(files: File[]): Promise<void> {
    const upload = this.bridge.controller.UploadBindings;
    for (let i = 0; i < files.length; i++) {
      const file = files[i];
      const key = fileKey(i);
      const reader = file.stream().getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (value.byteLength === 0) continue;
        const chunk = await this.platform.encodeChunk(value);
        try {
          await upload.WriteFileChunk(key, file.name, chunk);
        } catch (err) {
          // The back end no longer takes this file; the others may still go.
          console.error(err);
          reader.cancel().catch(() => {});
          break;
        }
      }
      await upload.CloseFile(key);
    }
  }

  async sendFiles(files: File[], options: SendOptions): Promise<CreatedLinkResponse> {
    const keys = files.map((_, i) => fileKey(i));
    const link = new CreateLink({
      documents: files.map((f, i) => new Document({ key: keys[i], filename: f.name, fileSize: f.size })),
      recipientCount: options.recipientCount,
    });
    await this.bridge.controller.UploadBindings.Init(keys);
    const creating = this.bridge.controller.LinkBindings.LinkCreate(link);
    const feeding = this.addFiles(files).catch(async (err) => {
      // The link creation waits for bytes that will never come: end it
      // rather than leave the request open.
      await this.cancel().catch(() => {});
      throw err;
    });
    const [answer] = await Promise.all([creating, feeding]);
    const response = CreatedLinkResponse.createFrom(answer);
    if (response.status === "canceled") return response;
    if (response.data) await this.copyToClipboard(response.data.text ?? "");
    return response;
  }

  private async copyToClipboard(text: string): Promise<void> {
    const os = await this.getOs();
    if (os === "windows") {
      console.log("Using native clipboard");
      this.setNativeClipboard(text);
      return;
    }
    console.log("Using web clipboard");
    try {
      await this.platform.writeWebClipboard(text);
    } catch (err) {
      console.warn("Failed using web clipboard, falling back to native", err);
      this.setNativeClipboard(text);
    }
  }

  private setNativeClipboard(text: string): void {
    Promise.resolve(this.bridge.runtime.ClipboardSetText(text)).catch((err) => console.warn(err));
  }

  subscribeProgress(callback: (progress: number) => void): () => void {
    this.bridge.runtime.EventsOn("progress", callback);
    return () => this.bridge.runtime.EventsOff("progress");
  }

  cancel(): Promise<void> {
    return this.bridge.controller.LinkBindings.Cancel();
  }

  sendEmail(text: string): void {
    this.bridge.runtime.BrowserOpenURL("mailto:?body=" + encodeURIComponent(text));
  }

  async getUser(): Promise<User | null> {
    const user = await this.bridge.controller.UserBindings.UserGet();
    return user ? User.createFrom(user) : null;
  }

  openDashboard(): Promise<void> {
    return this.bridge.controller.UserBindings.UserOpenDashboard();
  }

  async getUserConfig(): Promise<UserConfig> {
    return UserConfig.createFrom(await this.bridge.controller.UserConfigBindings.UserConfigGet());
  }

  async setUserConfig(config: Record<string, any>): Promise<void> {
    await this.bridge.controller.UserConfigBindings.UserConfigSet(UserConfig.createFrom(config));
  }

  async login(options: { sId?: string; baseUrl?: string } = {}): Promise<User | null> {
    const user = await this.bridge.controller.AuthBindings.Login(
      new LoginOptions({ sId: options.sId ?? "", baseUrl: options.baseUrl ?? "" }),
    );
    return user ? User.createFrom(user) : null;
  }

  cancelLogin(): Promise<void> {
    return this.bridge.controller.AuthBindings.CancelLogin();
  }

  async getSessions(): Promise<Session[] | null> {
    const sessions = await this.bridge.controller.SessionBindings.SessionList();
    return Array.isArray(sessions) ? sessions.map((s) => Session.createFrom(s)) : null;
  }

  logout(): Promise<void> {
    return this.bridge.controller.AuthBindings.Logout();
  }
}
