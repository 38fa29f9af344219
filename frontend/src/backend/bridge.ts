// What the window shell puts on the page: the bound objects by package and
// the page-side runtime. Nothing else of the page touches `window.backend`.
import type { CreateLink, CreatedLinkResponse, LoginOptions, Session, User, UserConfig } from "./records";

export interface Runtime {
  EventsOn(name: string, callback: (...data: any[]) => void): () => void;
  EventsOff(name: string): void;
  BrowserOpenURL(url: string): void;
  // True when the clipboard holds the text.
  ClipboardSetText(text: string): Promise<boolean>;
}

export interface Bridge {
  controller: {
    AuthBindings: {
      Login(options: LoginOptions): Promise<User | null>;
      CancelLogin(): Promise<void>;
      Logout(): Promise<void>;
    };
    UploadBindings: {
      // The transfer's name (a back end that names none answers nothing).
      Init(keys: string[]): Promise<string | null | void>;
      WriteFileChunk(key: string, filename: string, chunk: string): Promise<void>;
      CloseFile(key: string): Promise<void>;
    };
    LinkBindings: {
      LinkCreate(link: CreateLink): Promise<CreatedLinkResponse>;
      Cancel(): Promise<void>;
    };
    UserBindings: {
      UserGet(): Promise<User>;
      UserOpenDashboard(): Promise<void>;
    };
    SessionBindings: {
      SessionList(): Promise<Session[] | null>;
    };
    UserConfigBindings: {
      UserConfigGet(): Promise<UserConfig>;
      UserConfigSet(config: UserConfig): Promise<UserConfig>;
    };
  };
  model: {
    Config: {
      GetOS(): Promise<string>;
      GetVersion(): Promise<string>;
    };
  };
  runtime: Runtime;
}

declare global {
  interface Window {
    backend: Bridge;
  }
}

export function windowBridge(): Bridge {
  return window.backend;
}
