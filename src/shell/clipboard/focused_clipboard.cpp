#include "shell/clipboard/focused_clipboard.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <optional>
#include <utility>

#include "platform/glib_owned.hpp"
#include "shell/clipboard/clipboard.hpp"

namespace ormelvik::shell {

namespace {

constexpr const char* kKey = "ormelvik-focused-clipboard";

struct Waiting {
  // Goes with its window: a copy queued for the next idle moment goes too.
  ~Waiting() {
    if (idle) g_source_remove(idle);
  }
  std::function<void(const std::string&)> copiedLate;
  std::optional<std::string> text;
  guint idle = 0;
};

Waiting* Of(GtkWindow* window) {
  gpointer waiting = g_object_get_data(G_OBJECT(window), kKey);
  return waiting ? &GlibOwned<Waiting>::Of(waiting) : nullptr;
}

void CopyWaiting(GtkWindow* window) {
  Waiting* waiting = Of(window);
  if (!waiting || !waiting->text || !gtk_window_is_active(window)) return;
  std::string text = std::move(*waiting->text);
  waiting->text.reset();
  if (SetClipboardText(text)) {
    if (waiting->copiedLate) waiting->copiedLate(text);
  } else {
    waiting->text = std::move(text);
  }
}

}  // namespace

bool ClipboardNeedsFocus(GtkWindow* window) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
  (void)window;
  return false;
#endif
}

void WatchFocusForClipboard(GtkWindow* window, std::function<void(const std::string&)> copiedLate) {
  gpointer waiting = GlibOwned<Waiting>::New(std::move(copiedLate), std::nullopt, 0u);
  g_object_set_data_full(G_OBJECT(window), kKey, waiting, GlibOwned<Waiting>::Free);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GtkWindow* win, GParamSpec*, gpointer) {
                     Waiting* w = Of(win);
                     if (!w || !w->text || !gtk_window_is_active(win) || w->idle) return;
                     // The window counts as active once the compositor says
                     // so; the keyboard's arrival, whose serial the clipboard
                     // change must carry, comes in the same burst of events.
                     w->idle = g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer data) -> gboolean {
                           auto* target = static_cast<GtkWindow*>(data);
                           if (Waiting* again = Of(target)) again->idle = 0;
                           CopyWaiting(target);
                           return G_SOURCE_REMOVE;
                         },
                         win, nullptr);
                   }),
                   nullptr);
}

bool CopyWhenFocused(GtkWindow* window, const std::string& text) {
  Waiting* waiting = Of(window);
  if (!waiting || !ClipboardNeedsFocus(window) || gtk_window_is_active(window)) {
    if (waiting) waiting->text.reset();  // a newer text wins over one kept
    return SetClipboardText(text);
  }
  waiting->text = text;
  return false;
}

}  // namespace ormelvik::shell
