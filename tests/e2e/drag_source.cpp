// A small window, titled as asked, that drags the files and folders named on
// its command line the way a file manager does (their file:// addresses as
// text/uri-list), for the end-to-end tests' drops. Prints "drag-begin" and
// "drag-end" as the drag goes; runs until it is ended.
//   ormelvik_drag_source TITLE PATH...
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  static std::vector<std::string> uris;
  if (argc < 2) {
    std::fputs("usage: ormelvik_drag_source TITLE PATH...\n", stderr);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    g_autofree gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (uri) uris.emplace_back(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(
      box, "drag-data-get",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
        std::vector<gchar*> list;
        for (auto& u : uris) list.push_back(u.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
      }),
      nullptr);
  g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::puts("drag-begin");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::puts("drag-end");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
