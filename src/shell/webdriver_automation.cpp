#include "shell/webdriver_automation.hpp"

namespace ormelvik::shell {

namespace {

struct Driven {
  GtkWindow* window;
  WebKitWebView* view;
  bool handed_out = false;
};

WebKitWebView* OnCreateWebView(WebKitAutomationSession*, gpointer data) {
  auto* driven = static_cast<Driven*>(data);
  // The program has one view; a second browsing context cannot be made.
  if (driven->handed_out) return nullptr;
  driven->handed_out = true;
  return driven->view;
}

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "ormel.vik");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  static_cast<Driven*>(data)->handed_out = false;
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnCreateWebView), data);
}

}  // namespace

bool LaunchedByWebDriver() {
  const gchar* server = g_getenv("WEBKIT_INSPECTOR_SERVER");
  return server && *server;
}

void AcceptWebDriver(WebKitWebContext* context, GtkWindow* window, WebKitWebView* view) {
  // Lives as long as the program: the session may start at any time.
  auto* driven = new Driven{window, view};
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(OnAutomationStarted), driven);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
}

}  // namespace ormelvik::shell
