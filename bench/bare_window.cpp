// The reference for the program's start-up: a bare GTK 3 window of the same
// size holding a WebKitGTK view that shows a static page, with nothing of
// ours (no scheme, no bridge, no back end). See startup_bench.py.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title>"
    "<style>body{font-family:sans-serif;margin:0;padding:2rem;background:#fff;color:#111}"
    "h1{color:#00a069}div{margin-top:2rem;height:12rem;border-radius:1.5rem;background:#f3f4f6}</style>"
    "</head><body><h1>Type de compte</h1><p>Une page statique, sans script.</p><div></div></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 700);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_widget_set_size_request(view, 400, 700);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_main();
  return 0;
}
