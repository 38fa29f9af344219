#pragma once
// The program's one window: a fixed-size GTK window holding the web view
// that shows the compiled-in page, with the bridge, the navigation policy
// and, when the program hands it a hook (builds made for tests only),
// automation.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/bridge_dispatcher.hpp"
#include "core/embedded_files.hpp"
#include "core/shell.hpp"
#include "service/upload_bodies.hpp"

namespace ormelvik::shell {

class UploadReceiver;

struct WindowSettings {
  std::string title;
  int width = 0;
  int height = 0;
  std::string_view iconPng;  // the application icon, PNG bytes; none when empty
  EmbeddedTree page;         // must outlive the window
  // Where files that the page posts whole go; none: such posts are refused.
  std::shared_ptr<service::UploadBodies> uploads;
};

// Lets a driver control the window: called once the window and its view
// exist, the view having been built to be controlled by automation.
using AutomationHook = void (*)(WebKitWebContext* context, GtkWindow* window, WebKitWebView* view);

// Names the program (the desktop shows the name beside the icon) and starts
// GTK. Call once, first, before any other thread starts (it sets the
// environment), on the thread that then runs the main loop.
void InitToolkit(const char* programName);

class AppWindow {
 public:
  // Builds the window and its view on the main thread; nothing shows yet
  // and `dispatcher` may still gain methods until Show. Without a hook
  // nothing of the window can be automated.
  AppWindow(const WindowSettings& settings, std::shared_ptr<const BridgeDispatcher> dispatcher,
            AutomationHook automation = nullptr);
  // Destroys the window if it is still there, without calling OnClosed.
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Runs once on the main thread when the window has been destroyed (closed
  // by the user, or by a driver that ends its session).
  void OnClosed(std::function<void()> fn);
  // Shows the window and loads the page, which can call what the dispatcher
  // binds by then. Call once.
  void Show();

  GtkWindow* Window() const { return window_; }
  WebKitWebView* View() const { return view_; }
  // The back end's handle on this window; usable from any thread.
  std::shared_ptr<Shell> ShellHandle() const { return shell_; }

 private:
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<Shell> shell_;
  std::shared_ptr<const BridgeDispatcher> dispatcher_;
  std::shared_ptr<UploadReceiver> uploads_;
  std::function<void()> on_closed_;
};

}  // namespace ormelvik::shell
