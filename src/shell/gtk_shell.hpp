#pragma once
// The Shell the back end sees, over the real window and view. Every
// operation may be called from any thread; the GTK work runs on the main
// loop. Once the window is gone the operations do nothing (a dialog fails).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "core/shell.hpp"

namespace ormelvik::shell {

class GtkShell : public Shell {
 public:
  // Keeps weak references: the window's life is the window's own.
  GtkShell(GtkWindow* window, WebKitWebView* view);

  // Waits for the user's answer; fails when called on the main thread (it
  // would wait on itself) or when the window is gone.
  Result<std::string> MessageDialog(const MessageDialogOptions& options) override;
  // http, https and mailto addresses only; anything else is dropped.
  void OpenUrl(const std::string& url) override;
  // Where the compositor will not let the window take the focus (Wayland,
  // without an activation token) a desktop notification says the sign-in
  // is done and brings the window forward when clicked.
  void ShowWindow() override;
  // A desktop notification, only while the user is in another window.
  void UploadEnded(const std::optional<std::string>& linkText) override;
  // A payload that is not one JSON value is dropped, never evaluated.
  void EmitEvent(const std::string& name, const std::string& jsonPayload) override;

 private:
  struct Targets;
  std::shared_ptr<Targets> targets_;
};

}  // namespace ormelvik::shell
