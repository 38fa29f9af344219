#include "shell/gtk_shell.hpp"

#include <future>
#include <utility>

#include "core/bridge/bridge_script.hpp"
#include "shell/bring_forward.hpp"
#include "shell/clipboard/focused_clipboard.hpp"
#include "shell/desktop_notifications.hpp"
#include "shell/main_thread.hpp"
#include "shell/message_dialog.hpp"
#include "shell/open_url.hpp"
#include "shell/page/page_events.hpp"

namespace ormelvik::shell {

// GLib records the address of a GWeakRef, so the pair must not be copied or moved: it is built in
// place and only the pointer to it is shared.
struct GtkShell::Targets {
  GWeakRef window;
  GWeakRef view;
  Targets(GtkWindow* w, WebKitWebView* v) {
    g_weak_ref_init(&window, w);
    g_weak_ref_init(&view, v);
  }
  ~Targets() {
    g_weak_ref_clear(&window);
    g_weak_ref_clear(&view);
  }
  // A strong reference for the duration of one piece of main-loop work, or
  // null when the object is gone.
  GtkWindow* Window() { return static_cast<GtkWindow*>(g_weak_ref_get(&window)); }
  WebKitWebView* View() { return static_cast<WebKitWebView*>(g_weak_ref_get(&view)); }
};

GtkShell::GtkShell(GtkWindow* window, WebKitWebView* view)
    : targets_(std::make_shared<Targets>(window, view)) {}

Result<std::string> GtkShell::MessageDialog(const MessageDialogOptions& options) {
  if (OnMainThread()) return Fail("a message dialog cannot wait on the main thread");
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto chosen = answer->get_future();
  RunOnMainThread([targets = targets_, options, answer] {
    GtkWindow* window = targets->Window();
    if (!window) {
      answer->set_value(Fail("the window is gone"));
      return;
    }
    ShowMessageDialog(window, options,
                      [answer](std::string label) { answer->set_value(std::move(label)); });
    g_object_unref(window);
  });
  return chosen.get();
}

void GtkShell::OpenUrl(const std::string& url) {
  if (!IsExternalUrl(url)) return;
  RunOnMainThread([url] { LaunchExternalUrl(url); });
}

void GtkShell::ShowWindow() {
  RunOnMainThread([targets = targets_] {
    GtkWindow* window = targets->Window();
    if (!window) return;
    // Without an activation token a Wayland compositor does not let a
    // window take the focus by itself: the user, left in the browser after
    // the sign-in, is told where to come back.
    const bool refused = ClipboardNeedsFocus(window) && !gtk_window_is_active(window);
    BringForward(window);
    if (refused) NotifySignedIn(window);
    g_object_unref(window);
  });
}

void GtkShell::UploadEnded(const std::optional<std::string>& linkText) {
  RunOnMainThread([targets = targets_, linkText] {
    GtkWindow* window = targets->Window();
    if (!window) return;
    if (!gtk_window_is_active(window)) NotifyUploadEnded(window, linkText);
    g_object_unref(window);
  });
}

void GtkShell::EmitEvent(const std::string& name, const std::string& jsonPayload) {
  auto line = EventLine(name, jsonPayload);
  if (!line) return;
  RunOnMainThread([targets = targets_, line = std::move(*line)]() mutable {
    WebKitWebView* view = targets->View();
    if (!view) return;
    SendPageEvent(view, std::move(line));
    g_object_unref(view);
  });
}

}  // namespace ormelvik::shell
