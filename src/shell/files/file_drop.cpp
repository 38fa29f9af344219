#include "shell/files/file_drop.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/glib_owned.hpp"

namespace ormelvik::shell {

namespace {

constexpr char kStateKey[] = "ormelvik-file-drop";

struct DropState {
  // Set while the shell waits for the data of a drop it took.
  bool awaitingData = false;
  // Set while the page runs the script that offers `offered`.
  bool offering = false;
  // The paths offered to the page, until the picker it opens takes them.
  std::vector<std::string> offered;
  // Paths that no drop zone took yet, in the order they came.
  std::vector<std::string> waiting;
};

DropState& StateOf(gpointer view) {
  return GlibOwned<DropState>::Of(g_object_get_data(G_OBJECT(view), kStateKey));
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

// The page's answer is whether a listener took the drop (prevented the
// event's default); a page without one hears how many paths wait.
std::string OfferScript(size_t waiting) {
  return "(() => { const taken = !window.dispatchEvent(new CustomEvent('shell-drop', { cancelable: true }));"
         " if (!taken) window.dispatchEvent(new CustomEvent('shell-files-waiting', { detail: " +
         std::to_string(waiting) + " })); return taken; })()";
}

void Offer(WebKitWebView* view);

void OnOffered(GObject* view, GAsyncResult* result, gpointer) {
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  const bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  DropState& state = StateOf(view);
  state.offering = false;
  // The page's listener opens its picker while the script runs (a script the
  // shell runs counts as the user's gesture), so the picker has asked by the
  // time the script's answer comes back; paths left then after a taken drop
  // were not wanted. Untaken ones wait, before any that came meanwhile.
  const bool cameMeanwhile = !state.waiting.empty();
  if (!taken && !state.offered.empty()) {
    state.offered.insert(state.offered.end(), state.waiting.begin(), state.waiting.end());
    state.waiting = std::move(state.offered);
  }
  state.offered.clear();
  // Those that came meanwhile go to the zone that just took a drop, or make
  // the page hear the whole number that waits.
  if (cameMeanwhile) Offer(WEBKIT_WEB_VIEW(view));
}

void Offer(WebKitWebView* view) {
  DropState& state = StateOf(view);
  if (state.offering || state.waiting.empty()) return;
  state.offered = std::move(state.waiting);
  state.waiting.clear();
  state.offering = true;
  const std::string script = OfferScript(state.offered.size());
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, OnOffered,
                                      nullptr);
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
  DropPaths(WEBKIT_WEB_VIEW(widget), std::move(paths));
}

gboolean OnRunFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  DropState& state = StateOf(view);
  if (state.offered.empty()) return FALSE;
  std::vector<const gchar*> list;
  for (const std::string& path : state.offered) list.push_back(path.c_str());
  list.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, list.data());
  state.offered.clear();
  return TRUE;
}

}  // namespace

void InstallFileDrop(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), kStateKey, GlibOwned<DropState>::New(),
                         GlibOwned<DropState>::Free);
  g_signal_connect(view, "drag-drop", G_CALLBACK(OnDragDrop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(OnDragDataReceived), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(OnRunFileChooser), nullptr);
}

void DropPaths(WebKitWebView* view, std::vector<std::string> paths) {
  if (paths.empty()) return;
  DropState& state = StateOf(view);
  state.waiting.insert(state.waiting.end(), std::make_move_iterator(paths.begin()),
                       std::make_move_iterator(paths.end()));
  Offer(view);
}

void DropZoneShown(WebKitWebView* view) { Offer(view); }

}  // namespace ormelvik::shell
