// Every method the window binds for the page, by its dotted path, in the
// order the window binds them. The page calls the back end only by these
// names, and the back end's own tests compare them with what it binds.
export const BOUND_METHODS = [
  "controller.AuthBindings.Login",
  "controller.AuthBindings.CancelLogin",
  "controller.AuthBindings.Logout",
  "controller.AuthBindings.KeyringStatus",
  "controller.AuthBindings.KeyringSkip",
  "controller.UploadBindings.Init",
  "controller.UploadBindings.WriteFileChunk",
  "controller.UploadBindings.CloseFile",
  "controller.LinkBindings.LinkCreate",
  "controller.LinkBindings.Cancel",
  "controller.UserBindings.UserGet",
  "controller.UserBindings.UserOpenDashboard",
  "controller.SessionBindings.SessionList",
  "controller.UserConfigBindings.UserConfigGet",
  "controller.UserConfigBindings.UserConfigSet",
  "model.Config.GetOS",
  "model.Config.GetVersion",
] as const;

export type BoundMethod = (typeof BOUND_METHODS)[number];
