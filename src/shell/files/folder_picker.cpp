#include "shell/files/folder_picker.hpp"

#include <cstring>

namespace ormelvik::shell {

namespace {

bool WantsFolders(WebKitFileChooserRequest* request) {
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  return types && types[0] && std::strcmp(types[0], "inode/directory") == 0 && !types[1];
}

void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  GSList* chosen =
      response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (chosen) {
    GPtrArray* paths = g_ptr_array_new();
    for (GSList* item = chosen; item; item = item->next) g_ptr_array_add(paths, item->data);
    g_ptr_array_add(paths, nullptr);
    webkit_file_chooser_request_select_files(request, reinterpret_cast<const gchar* const*>(paths->pdata));
    g_ptr_array_free(paths, TRUE);
    g_slist_free_full(chosen, g_free);
  } else {
    // Also tells the page, with a "cancel" event on the input.
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  g_object_unref(dialog);
}

gboolean OnRunFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  if (!WantsFolders(request)) return FALSE;  // the web view's own chooser
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Choisissez un dossier", gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr,
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Ajouter", "_Annuler");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  // Not the list of recent files, where no folder can be chosen.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), g_object_ref(request));
  // Answers later, on the main loop: the page and the window go on meanwhile.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

}  // namespace

void InstallFolderPicker(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(OnRunFileChooser), nullptr);
}

}  // namespace ormelvik::shell
