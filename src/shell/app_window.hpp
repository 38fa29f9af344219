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
#include <vector>

#include "core/bridge/bridge_dispatcher.hpp"
#include "core/bridge/call_pool.hpp"
#include "core/embedded_files.hpp"
#include "core/shell.hpp"
#include "service/upload/upload_bodies.hpp"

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
  // Where the page's calls run, for the program to close and join at its
  // end; none: the window makes a pool of its own.
  std::shared_ptr<CallPool> calls;
};

// Lets a driver control the window: called once the window and its view
// exist, the view having been built to be controlled by automation.
using AutomationHook = void (*)(WebKitWebContext* context, GtkWindow* window, WebKitWebView* view);

// Names the program: `appId` (the desktop entry's id) is what desktops
// match the window with its launcher by, the Wayland app id and the X11
// WM_CLASS instance; `productName` is what the desktop shows beside the
// icon. Call once, first, before any other thread starts (it sets the
// environment) and before GTK starts.
void NameProgram(const char* appId, const char* productName);

// The X11 WM_CLASS class of the program's windows: `appId` too. Call once
// GTK has started (which names the class after the program, capitalised),
// before the first window shows.
void NameWindowClass(const char* appId);

// NameProgram, then starts GTK and NameWindowClass, on the thread that then
// runs the main loop.
void InitToolkit(const char* appId, const char* productName);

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
  // Brings the shown window to the front for a later launch of the program,
  // with that launch's activation token (Wayland) or startup id (X11), which
  // compositors ask before they let a window take the focus; empty when the
  // launch had none. Main thread.
  void Present(const std::string& activationToken);
  // Files and folders for the page's drop zone, as a drop on the window
  // brings them. Main thread.
  void DropFiles(std::vector<std::string> paths);

  GtkWindow* Window() const { return window_; }
  WebKitWebView* View() const { return view_; }
  // The back end's handle on this window; usable from any thread.
  std::shared_ptr<Shell> ShellHandle() const { return shell_; }

 private:
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<Shell> shell_;
  std::shared_ptr<const BridgeDispatcher> dispatcher_;
  std::shared_ptr<CallPool> calls_;
  std::shared_ptr<UploadReceiver> uploads_;
  std::function<void()> on_closed_;
};

}  // namespace ormelvik::shell
