#include "shell/clipboard/clipboard.hpp"

#include <gtk/gtk.h>

#include "platform/glib_owned.hpp"

namespace ormelvik::shell {

namespace {

void GiveText(GtkClipboard*, GtkSelectionData* selection, guint, gpointer owned) {
  const std::string& text = GlibOwned<std::string>::Of(owned);
  gtk_selection_data_set_text(selection, text.c_str(), static_cast<gint>(text.size()));
}

void ForgetText(GtkClipboard*, gpointer owned) { GlibOwned<std::string>::Free(owned); }

}  // namespace

bool SetClipboardText(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  gpointer owned = GlibOwned<std::string>::New(text);
  // What gtk_clipboard_set_text does, but telling whether it worked.
  const bool set = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), GiveText,
                                               ForgetText, owned);
  gtk_target_table_free(targets, count);
  if (!set) {
    GlibOwned<std::string>::Free(owned);  // GTK keeps neither the text nor its callbacks then
    return false;
  }
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

void HandOverClipboard(std::chrono::milliseconds limit) {
  bool gaveUp = false;
  const guint timer = g_timeout_add_full(
      G_PRIORITY_HIGH, static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        // Nothing else ends GTK's wait: the clipboard goes with its
        // display, and its wait with it.
        gdk_display_close(gdk_display_get_default());
        return G_SOURCE_REMOVE;
      },
      &gaveUp, nullptr);
  // Returns at once without a clipboard manager, or when the clipboard no
  // longer holds what this program put there.
  gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!gaveUp) g_source_remove(timer);
}

}  // namespace ormelvik::shell
