#include "shell/window_icon.hpp"

#include <string>

namespace ormelvik::shell {

namespace {

GdkPixbuf* DecodeIcon(const std::string& png) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

void FreeIcons(gpointer icons) { g_list_free_full(static_cast<GList*>(icons), g_object_unref); }

// On the worker thread: the window's icon list, or none.
void MakeIcons(GTask* task, gpointer, gpointer png, GCancellable*) {
  g_autoptr(GdkPixbuf) icon = DecodeIcon(*static_cast<std::string*>(png));
  if (!icon) return g_task_return_pointer(task, nullptr, nullptr);
  // X11 silently drops an icon list whose size passes its request limit
  // (a 1281-pixel square does): hand over scaled copies first, smallest
  // first, and the original last for whoever can take it.
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER));
  icons = g_list_append(icons, g_object_ref(icon));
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
  g_task_set_task_data(task, new std::string(png), +[](gpointer p) { delete static_cast<std::string*>(p); });
  g_task_run_in_thread(task, MakeIcons);
  g_object_unref(task);
}

}  // namespace ormelvik::shell
