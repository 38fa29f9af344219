#include "shell/window_icon.hpp"

#include <string>

#include "platform/glib_owned.hpp"

namespace ormelvik::shell {

namespace {

GdkPixbuf* DecodeIcon(const std::string& png) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  bool ok =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

void FreeIcons(gpointer icons) { g_list_free_full(static_cast<GList*>(icons), g_object_unref); }

// On the worker thread: the window's icon list, or none.
void MakeIcons(GTask* task, gpointer, gpointer png, GCancellable*) {
  g_autoptr(GdkPixbuf) icon = DecodeIcon(GlibOwned<std::string>::Of(png));
  if (!icon) return g_task_return_pointer(task, nullptr, nullptr);
  // Scaled copies only, up to 128 pixels: GDK drops every icon that would
  // take the list past X11's basic request size (256 KiB), so a 256 copy or
  // the 1281-pixel original never reach a window manager. Yet GDK also
  // paints the largest icon of the list into the window's legacy icon
  // pixmap, on the main thread: the original there took 0.2-0.3 s, just as
  // the first screen is drawn, and left a 12.5 MiB shared-memory segment
  // behind.
  // One reduction of the original (bilinear integrates over each target
  // pixel) and the smaller sizes from it: 3 ms instead of some 25.
  GdkPixbuf* largest = gdk_pixbuf_scale_simple(icon, 128, 128, GDK_INTERP_BILINEAR);
  GList* icons = g_list_prepend(nullptr, largest);
  for (int size : {64, 48, 32, 24, 16})
    icons = g_list_prepend(icons, gdk_pixbuf_scale_simple(largest, size, size, GDK_INTERP_HYPER));
  g_task_return_pointer(task, icons, FreeIcons);
}

// Back on the main thread.
void SetIcons(GObject* window, GAsyncResult* result, gpointer) {
  auto* icons = static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), nullptr));
  if (!icons) return;
  gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  gtk_window_set_default_icon_list(icons);  // the dialogs too
  FreeIcons(icons);
}

}  // namespace

void SetIconWhenDecoded(GtkWindow* window, std::string_view png) {
  if (png.empty()) return;
  // The task holds the window until the icon is set (on a window that may
  // have closed meanwhile, which changes nothing).
  GTask* task = g_task_new(window, nullptr, SetIcons, nullptr);
  g_task_set_task_data(task, GlibOwned<std::string>::New(png), GlibOwned<std::string>::Free);
  g_task_run_in_thread(task, MakeIcons);
  g_object_unref(task);
}

}  // namespace ormelvik::shell
