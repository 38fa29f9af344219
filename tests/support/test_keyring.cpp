#include "support/test_keyring.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

extern char** environ;

namespace ormelvik::testing {

namespace {

constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";
const gchar* const kLoginPaths[] = {kLoginCollection, nullptr};

// A connection of its own to `address`, apart from the process's shared one.
GDBusConnection* Connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

bool Own(GDBusConnection* c, const char* name) {
  GVariant* r =
      g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return false;
  guint32 answer = 0;
  g_variant_get(r, "(u)", &answer);
  g_variant_unref(r);
  return answer == 1;  // primary owner
}

bool HasOwner(GDBusConnection* c, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(
      c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

}  // namespace

TestKeyring::TestKeyring(const PrivateBus& bus) {
  if (bus.Address().empty()) return;
  int in[2];
  if (::pipe(in) != 0) return;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) || !std::strncmp(*e, "XDG_DATA_HOME=", 14) ||
        !std::strncmp(*e, "XDG_RUNTIME_DIR=", 16))
      continue;
    env.emplace_back(*e);
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.Address());
  env.push_back("XDG_DATA_HOME=" + data_.path().string());
  env.push_back("XDG_RUNTIME_DIR=" + runtime_.path().string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                  const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
  const int rc = posix_spawnp(&pid_, "gnome-keyring-daemon", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (rc != 0) {
    pid_ = -1;
    ::close(in[1]);
    return;
  }
  // The login collection is made with this password, unlocked.
  (void)!::write(in[1], "ormelvik-test", 13);
  ::close(in[1]);
  GDBusConnection* c = Connect(bus.Address());
  if (!c) return;
  for (int i = 0; i < 100 && !running_; ++i) {
    running_ = HasOwner(c, "org.freedesktop.secrets");
    if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  g_object_unref(c);
}

TestKeyring::~TestKeyring() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

bool TestKeyring::Ended() {
  if (pid_ <= 0) return true;
  if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

bool TestKeyring::Lock() {
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!c) return false;
  // An item first, so that the collection exists and holds something.
  GVariant* r = g_dbus_connection_call_sync(
      c, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
      g_variant_new("(^ao)", kLoginPaths), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  bool locked = false;
  if (r) {
    g_variant_unref(r);
    GVariant* prop = g_dbus_connection_call_sync(
        c, "org.freedesktop.secrets", kLoginCollection, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (prop) {
      GVariant* v = nullptr;
      g_variant_get(prop, "(v)", &v);
      locked = g_variant_get_boolean(v);
      g_variant_unref(v);
      g_variant_unref(prop);
    }
  }
  g_object_unref(c);
  return locked;
}

BusPeer::BusPeer(const PrivateBus& bus) {
  if (bus.Address().empty()) return;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  thread_ = std::thread([this, address = bus.Address(), &ready] {
    g_main_context_push_thread_default(context_);
    connection_ = Connect(address);
    ready.set_value();
    g_main_loop_run(loop_);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
  });
  ready.get_future().wait();
}

BusPeer::~BusPeer() {
  if (!loop_) return;
  g_main_loop_quit(loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void BusPeer::OnThread(void (*setup)(BusPeer*)) {
  if (!connection_) return;
  struct Job {
    BusPeer* self;
    void (*setup)(BusPeer*);
    std::promise<void> done;
  } job{this, setup, {}};
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        j->setup(j->self);
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &job);
  job.done.get_future().wait();
}

namespace {

// The prompter's half of the key exchange that carries the password: any
// public value will do, since nobody types a password here.
const char kExchange[] = "[sx-aes-1]\npublic=Ag==\n";

const char kPrompterXml[] =
    "<node><interface name='org.gnome.keyring.internal.Prompter'>"
    "<method name='BeginPrompting'><arg name='callback' type='o' direction='in'/></method>"
    "<method name='PerformPrompt'><arg name='callback' type='o' direction='in'/>"
    "<arg name='type' type='s' direction='in'/><arg name='properties' type='a{sv}' direction='in'/>"
    "<arg name='exchange' type='s' direction='in'/></method>"
    "<method name='StopPrompting'><arg name='callback' type='o' direction='in'/></method>"
    "</interface></node>";

}  // namespace

HoldingPrompter::HoldingPrompter(const PrivateBus& bus) : BusPeer(bus) {
  OnThread(&HoldingPrompter::Setup);
}

HoldingPrompter::~HoldingPrompter() = default;

void HoldingPrompter::Setup(BusPeer* peer) {
  auto* self = static_cast<HoldingPrompter*>(peer);
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPrompterXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar* method,
         GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* p = static_cast<HoldingPrompter*>(data);
        const gchar* callback = nullptr;
        g_variant_get_child(params, 0, "&o", &callback);
        if (g_strcmp0(method, "BeginPrompting") == 0) {
          g_dbus_method_invocation_return_value(invocation, nullptr);
          // Ready for the asker's question, as the desktop's prompter says;
          // once the asker has taken the answer above and waits for this.
          struct Ready {
            GDBusConnection* c;
            std::string sender, callback;
          };
          auto* ready = new Ready{c, sender, callback};
          GSource* later = g_timeout_source_new(100);
          g_source_set_callback(
              later,
              [](gpointer data) -> gboolean {
                auto* r = static_cast<Ready*>(data);
                g_dbus_connection_call(
                    r->c, r->sender.c_str(), r->callback.c_str(),
                    "org.gnome.keyring.internal.Prompter.Callback", "PromptReady",
                    g_variant_new("(s@a{sv}s)", "", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                  kExchange),
                    nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
                delete r;
                return G_SOURCE_REMOVE;
              },
              ready, nullptr);
          g_source_attach(later, g_main_context_get_thread_default());
          g_source_unref(later);
          return;
        } else if (g_strcmp0(method, "PerformPrompt") == 0) {
          // The dialog is on screen; nobody types a password into it.
          p->shown_++;
          p->open_ = true;
        } else if (g_strcmp0(method, "StopPrompting") == 0) {
          p->open_ = false;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  self->registration_ =
      g_dbus_connection_register_object(self->connection_, "/org/gnome/keyring/Prompter",
                                        info->interfaces[0], &vtable, self, nullptr, nullptr);
  self->owned_ = self->registration_ != 0 && Own(self->connection_, "org.gnome.keyring.SystemPrompter");
}

SilentSecretService::SilentSecretService(const PrivateBus& bus) : BusPeer(bus) {
  OnThread(&SilentSecretService::Setup);
}

void SilentSecretService::Setup(BusPeer* peer) {
  auto* self = static_cast<SilentSecretService*>(peer);
  // Every call to us is taken and never answered.
  g_dbus_connection_add_filter(
      self->connection_,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            g_strcmp0(g_dbus_message_get_sender(message), "org.freedesktop.DBus") != 0) {
          g_object_unref(message);
          return nullptr;
        }
        return message;
      },
      nullptr, nullptr);
  self->owned_ = Own(self->connection_, "org.freedesktop.secrets");
}

}  // namespace ormelvik::testing
