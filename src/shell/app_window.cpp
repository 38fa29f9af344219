#include "shell/app_window.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <nlohmann/json.hpp>

#include "core/bridge/bridge_script.hpp"
#include "shell/bring_forward.hpp"
#include "shell/clipboard/focused_clipboard.hpp"
#include "shell/files/file_drop.hpp"
#include "shell/files/folder_picker.hpp"
#include "shell/files/upload_receiver.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page/navigation_policy.hpp"
#include "shell/page/page_bridge.hpp"
#include "shell/page/page_scheme.hpp"
#include "shell/window_icon.hpp"

namespace ormelvik::shell {

namespace {

WebKitSettings* ViewSettings() {
  return webkit_settings_new_with_settings(
      // No inspector, no console output of the page's own.
      "enable-developer-extras", FALSE, "enable-write-console-messages-to-stdout", FALSE,
      // Script could otherwise read, with no gesture, whatever the user
      // copied last (a password). The page puts the link in the clipboard
      // through the bridge, which needs no access of the page's own.
      "javascript-can-access-clipboard", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "enable-back-forward-navigation-gestures", FALSE,
      // The page's few flat screens are drawn straight into the window, not
      // composited through GL: where GL runs in software (no GPU driver) the
      // compositor's frames took more CPU than the page itself, held the
      // first screen back and competed with an upload for the cores.
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
}

}  // namespace

void NameProgram(const char* appId, const char* productName) {
  // The page's few flat screens are painted by the CPU rather than through
  // GL. Where GL runs in software (no GPU driver: virtual machines, remote
  // and virtual displays) painting the spinner's and the slides' frames
  // through it held the first screen back by seconds. Set before WebKit
  // starts its processes, which read it; a value the user set stays.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // GTK names the Wayland app id and the X11 WM_CLASS instance after the
  // program name.
  g_set_prgname(appId);
  g_set_application_name(productName);
}

void NameWindowClass(const char* appId) { gdk_set_program_class(appId); }

void InitToolkit(const char* appId, const char* productName) {
  NameProgram(appId, productName);
  gtk_init(nullptr, nullptr);
  NameWindowClass(appId);
}

AppWindow::AppWindow(const WindowSettings& settings, std::shared_ptr<const BridgeDispatcher> dispatcher,
                     AutomationHook automation)
    : dispatcher_(std::move(dispatcher)),
      calls_(settings.calls ? settings.calls : std::make_shared<CallPool>()) {
  const bool driven = automation != nullptr;
  // Nothing of the page is kept on disk, so copies of the program that run
  // side by side share no web storage.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  uploads_ = RegisterPageScheme(context, settings.page, settings.uploads);

  g_autoptr(WebKitSettings) view_settings = ViewSettings();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                       view_settings, "is-controlled-by-automation", driven, nullptr));
  g_object_unref(context);  // the view holds it
  GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view_, &white);
  gtk_widget_set_size_request(GTK_WIDGET(view_), settings.width, settings.height);
  // No default context menu (reload, back, inspect...).
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  InstallNavigationPolicy(view_);
  // In this order: a dropped folder answers the picker the drop opened
  // before the folder picker would ask the user.
  InstallFileDrop(view_);
  InstallFolderPicker(view_);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.width, settings.height);
  gtk_window_set_resizable(window_, FALSE);
  GdkGeometry hints{};
  hints.min_width = hints.max_width = settings.width;
  hints.min_height = hints.max_height = settings.height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  SetIconWhenDecoded(window_, settings.iconPng);
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #ffffff; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* me = static_cast<AppWindow*>(self);
                     me->window_ = nullptr;
                     me->view_ = nullptr;
                     // The page's files are read in this process: a read
                     // must not outlive the window whose page asked for it.
                     if (me->uploads_) me->uploads_->StopAll(Error("the window was closed"));
                     if (me->on_closed_) me->on_closed_();
                   }),
                   this);
  if (automation) automation(webkit_web_view_get_context(view_), window_, view_);
  shell_ = std::make_shared<GtkShell>(window_, view_);
  // The page said the link was not copied yet; it hears when it is.
  WatchFocusForClipboard(window_, [shell = std::weak_ptr<Shell>(shell_)](const std::string& text) {
    if (auto s = shell.lock()) s->EmitEvent(std::string(kClipboardEvent), nlohmann::json(text).dump());
  });
}

AppWindow::~AppWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (uploads_) uploads_->StopAll(Error("the window was closed"));
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  // The web context may keep the receiver after the view: its reads end
  // with the window all the same.
  if (uploads_) uploads_->Close(Error("the window was closed"));
}

void AppWindow::OnClosed(std::function<void()> fn) { on_closed_ = std::move(fn); }

void AppWindow::Show() {
  // The page learns the bound paths from the script injected here, so the
  // objects behind them may be bound (with this window's shell handle)
  // until now.
  InstallPageBridge(view_, dispatcher_, calls_);
  gtk_widget_show_all(GTK_WIDGET(window_));
  webkit_web_view_load_uri(view_, std::string(kPageStartUrl).c_str());
}

void AppWindow::Present(const std::string& activationToken) {
  if (!window_) return;
  if (!activationToken.empty()) {
#ifdef GDK_WINDOWING_WAYLAND
    // Wayland's GDK hands the display's startup id to the compositor as the
    // activation token at the next present.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (GDK_IS_WAYLAND_DISPLAY(display))
      gdk_wayland_display_set_startup_notification_id(display, activationToken.c_str());
#endif
    // X11: the launch's time, and the end of its launch feedback.
    gtk_window_set_startup_id(window_, activationToken.c_str());
  }
  BringForward(window_);
}

void AppWindow::DropFiles(std::vector<std::string> paths) {
  if (view_) DropPaths(view_, std::move(paths));
}

}  // namespace ormelvik::shell
