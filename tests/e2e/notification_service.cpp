// A desktop notification service of the tests' own (the freedesktop
// interface, org.freedesktop.Notifications) on the session bus of its
// environment: it writes each notification it is sent to standard output,
// one JSON object a line, after a first line "ready" once it owns its name,
// and clicks one when standard input says "invoke ID ACTION" (the default
// action is "default").
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

guint32 last_id = 0;
GDBusConnection* bus = nullptr;

void Say(const nlohmann::json& line) { std::cout << line.dump() << std::endl; }

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* params, GDBusMethodInvocation* call, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    nlohmann::json keys = nlohmann::json::array();
    const gchar* action;
    while (g_variant_iter_next(actions, "&s", &action)) keys.push_back(action);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    const guint32 id = replaces ? replaces : ++last_id;
    Say({{"id", id}, {"app", app}, {"summary", summary}, {"body", body}, {"actions", keys}});
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id;
    g_variant_get(params, "(u)", &id);
    Say({{"closed", id}});
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "e2e", "tests", "1", "1.2"));
  }
}

gboolean OnInput(GIOChannel* in, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(in, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_free(line);
    exit(0);  // the test went
  }
  g_strchomp(line);
  unsigned id = 0;
  int at = 0;
  // The action's key is the rest of the line: a detailed action name may
  // hold spaces.
  if (std::sscanf(line, "invoke %u %n", &id, &at) == 1 && at > 0) {
    const char* action = line + at;
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "ActionInvoked",
                                  g_variant_new("(us)", id, action), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    Say({{"invoked", id}, {"action", action}});
  }
  g_free(line);
  return TRUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::cerr << "no session bus: " << error->message << "\n";
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  const GDBusInterfaceVTable vtable{OnCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, kPath, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, &error);
  guint32 answer = 0;
  if (owned) g_variant_get(owned, "(u)", &answer);
  if (answer != 1) {
    std::cerr << "could not own " << kName << "\n";
    return 1;
  }
  g_variant_unref(owned);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), OnInput, nullptr);
  Say("ready");
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
