#include "shell/file_drop.hpp"

#include <string>
#include <vector>

namespace ormelvik::shell {

namespace {

constexpr char kStateKey[] = "ormelvik-file-drop";
constexpr char kDropEventScript[] =
    "window.dispatchEvent(new CustomEvent('shell-drop', { cancelable: true }));";

struct DropState {
  // Set while the shell waits for the data of a drop it took.
  bool awaitingData = false;
  // The paths of the last drop, until the picker the page opens takes them.
  std::vector<std::string> paths;
};

DropState& StateOf(gpointer view) {
  return *static_cast<DropState*>(g_object_get_data(G_OBJECT(view), kStateKey));
}

GdkAtom UriList() { return gdk_atom_intern_static_string("text/uri-list"); }

std::vector<std::string> LocalPaths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    g_autoptr(GFile) file = g_file_new_for_uri(*uri);
    g_autofree gchar* path = g_file_get_path(file);
    if (path) paths.emplace_back(path);  // web links and the like carry no file
  }
  return paths;
}

gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // A drag that starts in the page, or that holds no addresses, stays the
  // web view's own.
  if (gtk_drag_get_source_widget(context) == widget) return FALSE;
  if (!g_list_find(gdk_drag_context_list_targets(context), UriList())) return FALSE;
  StateOf(widget).awaitingData = true;
  gtk_drag_get_data(widget, context, UriList(), time);
  return TRUE;
}

void OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                        guint, guint time, gpointer) {
  DropState& state = StateOf(widget);
  // The web view asks for the data too while the drag moves over it: those
  // answers are its own.
  if (!state.awaitingData) return;
  state.awaitingData = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths = LocalPaths(data);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  state.paths = std::move(paths);
  // The page's listener opens its picker while the script runs (a script the
  // shell runs counts as the user's gesture), so the picker has asked by the
  // time the script's answer comes back; paths left then were not wanted.
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(widget), kDropEventScript, -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer) {
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        StateOf(view).paths.clear();
      },
      nullptr);
}

gboolean OnRunFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  DropState& state = StateOf(view);
  if (state.paths.empty()) return FALSE;
  std::vector<const gchar*> list;
  for (const std::string& path : state.paths) list.push_back(path.c_str());
  list.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, list.data());
  state.paths.clear();
  return TRUE;
}

}  // namespace

void InstallFileDrop(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), kStateKey, new DropState,
                         +[](gpointer state) { delete static_cast<DropState*>(state); });
  g_signal_connect(view, "drag-drop", G_CALLBACK(OnDragDrop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(OnDragDataReceived), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(OnRunFileChooser), nullptr);
}

}  // namespace ormelvik::shell
