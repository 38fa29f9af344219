#pragma once
// What the back end asks of the window shell. The GTK implementation lives in
// src/shell/; tests use a recording fake. Every operation may be called from
// any thread; the implementation runs it on the GUI thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace ormelvik {

struct MessageDialogOptions {
  std::string type;  // "info" or "question"
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // may be empty
  std::string defaultButton;
  std::string cancelButton;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // A modal dialog over the window; returns the label of the chosen button
  // once the user has answered.
  virtual Result<std::string> MessageDialog(const MessageDialogOptions& options) = 0;
  // Opens the URL in the default browser; returns at once.
  virtual void OpenUrl(const std::string& url) = 0;
  // Shows the window and brings the application to the front.
  virtual void ShowWindow() = 0;
  // An upload ended: with the text that carries its link, or none when it
  // failed. Tells the user who is in another window meanwhile.
  virtual void UploadEnded(const std::optional<std::string>& linkText) = 0;
  // Delivers the event to every listener the page registered for `name`;
  // `jsonPayload` is one JSON value (the payload), placed as a literal.
  virtual void EmitEvent(const std::string& name, const std::string& jsonPayload) = 0;
};

// The window's handle, which the program hands every object that reaches
// the window when it builds them: the program's root context (cancellable
// contexts of a sign-in or a link creation derive from it) and the shell
// operations. Its context is never null, also without a window (tests,
// tools), so that nothing downstream has to stand in for a missing one.
struct ShellContext {
  ContextPtr ctx;
  std::shared_ptr<Shell> shell;
};

}  // namespace ormelvik
