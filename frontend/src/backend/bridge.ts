// What the window shell puts on the page, and the one way the page calls
// the back end through it: by a bound method's name, with that method's
// arguments, its answer read into the page's type for it before anyone
// sees it. Nothing else of the page touches `window.backend`.
import type { BoundMethod } from "./bound-methods";
import { list, nothing, optional, text, type Shape, type ShapeOf } from "./json-shape";
import {
  createdLinkResponseShape,
  sessionShape,
  userConfigShape,
  userShape,
  type CreateLink,
  type LoginOptions,
  type UserConfig,
} from "./records";

export interface Runtime {
  // Answers the function that removes this one listener again.
  EventsOn(name: string, callback: (...data: any[]) => void): () => void;
  EventsOff(name: string): void;
  BrowserOpenURL(url: string): void;
  // True when the clipboard holds the text.
  ClipboardSetText(text: string): Promise<boolean>;
  // A drop zone is shown: files the shell holds for one (handed to the
  // program by the file manager or on its command line, or dropped while no
  // drop zone was there) come to it as a drop on the window does.
  DropZoneShown(): void;
}

// The bound methods as the shell hands them over: by package, object and
// method, each answering whatever JSON the back end sent.
type BoundObjects = Record<string, Record<string, (...args: any[]) => Promise<unknown>>>;

export interface WindowBackend {
  controller: BoundObjects;
  model: BoundObjects;
  runtime: Runtime;
}

declare global {
  interface Window {
    backend: WindowBackend;
  }
}

export function windowBridge(): WindowBackend {
  return window.backend;
}

// What each method takes.
export interface Arguments {
  "controller.AuthBindings.Login": [options: LoginOptions];
  "controller.AuthBindings.CancelLogin": [];
  "controller.AuthBindings.Logout": [];
  "controller.AuthBindings.KeyringStatus": [];
  "controller.AuthBindings.KeyringSkip": [];
  "controller.UploadBindings.Init": [keys: string[]];
  "controller.UploadBindings.WriteFileChunk": [key: string, filename: string, chunk: string];
  "controller.UploadBindings.CloseFile": [key: string];
  "controller.LinkBindings.LinkCreate": [link: CreateLink];
  "controller.LinkBindings.Cancel": [];
  "controller.UserBindings.UserGet": [];
  "controller.UserBindings.UserOpenDashboard": [];
  "controller.SessionBindings.SessionList": [];
  "controller.UserConfigBindings.UserConfigGet": [];
  "controller.UserConfigBindings.UserConfigSet": [config: Partial<UserConfig>];
  "model.Config.GetOS": [];
  "model.Config.GetVersion": [];
}

// What each method answers. Login answers null for a canceled sign-in,
// Init the transfer's name (or null from a back end that names none).
const ANSWERS = {
  "controller.AuthBindings.Login": optional(userShape),
  "controller.AuthBindings.CancelLogin": nothing,
  "controller.AuthBindings.Logout": nothing,
  "controller.AuthBindings.KeyringStatus": text,
  "controller.AuthBindings.KeyringSkip": nothing,
  "controller.UploadBindings.Init": optional(text),
  "controller.UploadBindings.WriteFileChunk": nothing,
  "controller.UploadBindings.CloseFile": nothing,
  "controller.LinkBindings.LinkCreate": createdLinkResponseShape,
  "controller.LinkBindings.Cancel": nothing,
  "controller.UserBindings.UserGet": optional(userShape),
  "controller.UserBindings.UserOpenDashboard": nothing,
  "controller.SessionBindings.SessionList": list(sessionShape),
  "controller.UserConfigBindings.UserConfigGet": userConfigShape,
  "controller.UserConfigBindings.UserConfigSet": userConfigShape,
  "model.Config.GetOS": text,
  "model.Config.GetVersion": text,
} satisfies { [M in BoundMethod]: Shape<unknown> };

// The arguments name no method that is not bound (a missing one fails
// where it is looked up, as does any name of ANSWERS that is not bound).
const argumentsOfBoundMethodsOnly: Exclude<keyof Arguments, BoundMethod> extends never ? true : never = true;
void argumentsOfBoundMethodsOnly;

export type Answer<M extends BoundMethod> = ShapeOf<(typeof ANSWERS)[M]>;

// Calls a bound method. A method the shell does not offer, a rejection and
// an answer of the wrong form all end as the call's rejection.
export async function callBound<M extends BoundMethod>(
  backend: WindowBackend,
  method: M,
  ...args: Arguments[M]
): Promise<Answer<M>> {
  const [pkg, object, name] = method.split(".") as ["controller" | "model", string, string];
  const bound = backend[pkg]?.[object]?.[name];
  if (typeof bound !== "function") throw new Error(`the window binds no ${method}`);
  const answer = await bound(...args);
  return ANSWERS[method].read(answer, method) as Answer<M>;
}
