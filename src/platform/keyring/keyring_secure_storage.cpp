#include "platform/keyring/keyring_secure_storage.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/try.hpp"
#include "platform/glib_owned.hpp"

namespace ormelvik {

namespace {

// Items are found by their two attributes alone, whatever schema name an
// earlier version stored them under.
const SecretSchema* Schema() {
  static const SecretSchema schema = {"eu.ormelvik.desktop.Password",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Whether the failure says that nothing on the session bus keeps
// passwords (no bus at all, or no Secret Service on it), which the user can
// only mend on the desktop, not by trying again.
bool NoSecretService(const GError* error) {
  if (!error) return false;
  if (error->domain == G_IO_ERROR) return true;  // no session bus to reach
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      return true;
    default:
      return false;
  }
}

Error FromGError(const char* what, GError* error) {
  const std::string message = error && error->message ? error->message : "unknown error";
  const bool absent = NoSecretService(error);
  if (error) g_error_free(error);
  if (absent)
    return Error::Wrap(
        what, Error::NoKeyring("no password keyring (Secret Service) on the session bus: " + message));
  return Error(std::string(what) + ": " + message);
}

// Whether anything on the session bus could show the dialog in which a
// locked keyring asks for its password: GNOME's prompter (running, or
// started on demand by the bus) or KDE's wallet, which asks itself.
bool UnlockDialogPossible() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  auto ask = [bus](const char* method, GVariant* args) -> GVariant* {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  };
  static const char* const kDialogs[] = {"org.gnome.keyring.SystemPrompter", "org.kde.kwalletd5",
                                         "org.kde.kwalletd6"};
  bool possible = false;
  for (const char* name : kDialogs) {
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", name))) {
      gboolean has = FALSE;
      g_variant_get(owned, "(b)", &has);
      g_variant_unref(owned);
      if (has) possible = true;
    }
  }
  if (!possible) {
    if (GVariant* names = ask("ListActivatableNames", nullptr)) {
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      g_variant_get(names, "(as)", &iter);
      while (!possible && g_variant_iter_next(iter, "&s", &name))
        for (const char* dialog : kDialogs)
          if (g_strcmp0(name, dialog) == 0) possible = true;
      g_variant_iter_free(iter);
      g_variant_unref(names);
    }
  }
  g_object_unref(bus);
  return possible;
}

// How long the keyring thread, when the storage goes, still waits for
// libsecret to end the calls it was asked to give up: it does at once,
// except when the daemon went away in the middle of one (seen with
// gnome-keyring aborting on an unlock it could not prompt for), and then it
// never would.
constexpr auto kAfterCancel = std::chrono::seconds(2);

}  // namespace

struct KeyringSecureStorage::Operation {
  std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)> start;
  std::function<Result<std::string>(GAsyncResult*)> finish;
};

class KeyringSecureStorage::Worker {
 public:
  struct Call {
    explicit Call(Clock::time_point at) : started(at) {}
    ~Call() { g_object_unref(cancellable); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    GCancellable* const cancellable = g_cancellable_new();
    const Clock::time_point started;
    bool abandoned = false;
    std::optional<Result<std::string>> result;
  };

  Worker() = default;
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The call, begun on the keyring thread; none once the storage goes.
  std::shared_ptr<Call> Add(Operation op);
  // Waits until the call has its outcome or was given up; true when it was
  // given up for want of a dialog.
  bool Await(Call& call, const Limits& limits);
  // Forgets the call; whether it was abandoned.
  bool Remove(const std::shared_ptr<Call>& call);
  bool Waiting(const Limits& limits) const;
  void Abandon();

 private:
  // What the keyring thread holds for one call, from its start to
  // libsecret's answer.
  struct Started {
    Worker* worker;
    std::shared_ptr<Call> call;
    Operation op;
  };
  static gboolean Begin(gpointer started);
  static void Finished(GObject*, GAsyncResult* result, gpointer started);
  void StartThreadLocked();
  void Run();
  void DispatchReady();
  void AbandonLocked();

  GMainContext* const context_ = g_main_context_new();
  // Read and written by one keyring thread at a time, and at the end.
  GDBusConnection* bus_ = nullptr;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<Call>> calls_;
  // Operations handed to the thread that libsecret has not ended yet.
  int running_ = 0;
  bool threadRunning_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

std::shared_ptr<KeyringSecureStorage::Worker::Call> KeyringSecureStorage::Worker::Add(Operation op) {
  std::lock_guard lk(mu_);
  if (stopping_) return nullptr;
  auto call = std::make_shared<Call>(Clock::now());
  calls_.push_back(call);
  ++running_;
  StartThreadLocked();
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, Begin,
                             GlibOwned<Started>::New(Started{this, call, std::move(op)}),
                             GlibOwned<Started>::Free);
  return call;
}

gboolean KeyringSecureStorage::Worker::Begin(gpointer data) {
  Started& started = GlibOwned<Started>::Of(data);
  Worker& self = *started.worker;
  {
    // Also what makes the caller's writes to `started` visible here.
    std::lock_guard lk(self.mu_);
    if (g_cancellable_is_cancelled(started.call->cancellable)) {
      --self.running_;
      return G_SOURCE_REMOVE;
    }
  }
  // Held until libsecret answers; it never calls back before start returns.
  gpointer answering = GlibOwned<Started>::New(std::move(started));
  Started& held = GlibOwned<Started>::Of(answering);
  held.op.start(held.call->cancellable, Finished, answering);
  return G_SOURCE_REMOVE;
}

void KeyringSecureStorage::Worker::Finished(GObject*, GAsyncResult* result, gpointer data) {
  auto started = GlibOwned<Started>::Take(data);
  auto outcome = started->op.finish(result);
  Worker& self = *started->worker;
  std::lock_guard lk(self.mu_);
  started->call->result = std::move(outcome);
  --self.running_;
  self.changed_.notify_all();
}

void KeyringSecureStorage::Worker::StartThreadLocked() {
  if (threadRunning_) return;
  // The thread before ended when its last caller left.
  if (thread_.joinable()) thread_.join();
  threadRunning_ = true;
  thread_ = std::thread([this] { Run(); });
}

void KeyringSecureStorage::Worker::DispatchReady() {
  // GIO hands back what it held for a call (the data of the signals it
  // watched for it) in idle callbacks on this context: run before the
  // thread ends, or lost with the context when the storage goes.
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

void KeyringSecureStorage::Worker::Run() {
  // The session bus's connection is shared by the whole process, and when
  // the bus goes it ends the process (GIO's exit-on-close) from the main
  // context it was made on. Made here by libsecret, that would be this
  // storage's, run by any later call: made first outside it, the process
  // meets the bus's end where the rest of the program does.
  if (!bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  g_main_context_push_thread_default(context_);
  bool graceOver = false;
  GSource* grace = nullptr;
  for (;;) {
    g_main_context_iteration(context_, TRUE);
    DispatchReady();
    {
      std::lock_guard lk(mu_);
      // A call given up that libsecret ends later is read on the next
      // thread, or when the storage goes.
      if (running_ == 0 || (calls_.empty() && !stopping_) || graceOver) {
        threadRunning_ = false;
        break;
      }
      if (stopping_ && !grace) {
        grace = g_timeout_source_new(static_cast<guint>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kAfterCancel).count()));
        g_source_set_callback(
            grace,
            [](gpointer over) -> gboolean {
              *static_cast<bool*>(over) = true;
              return G_SOURCE_REMOVE;
            },
            &graceOver, nullptr);
        g_source_attach(grace, context_);
      }
    }
  }
  if (grace) {
    g_source_destroy(grace);
    g_source_unref(grace);
  }
  g_main_context_pop_thread_default(context_);
}

bool KeyringSecureStorage::Worker::Await(Call& call, const Limits& limits) {
  std::unique_lock lk(mu_);
  auto ended = [&] { return call.result.has_value() || g_cancellable_is_cancelled(call.cancellable); };
  // Most calls answer at once; only one that waits asks whether a dialog
  // could ever answer it.
  if (changed_.wait_for(lk, limits.waitingAfter, ended)) return false;
  lk.unlock();
  const bool dialog = UnlockDialogPossible();
  lk.lock();
  if (!dialog && !changed_.wait_until(lk, call.started + limits.limitWithoutDialog, ended)) {
    g_cancellable_cancel(call.cancellable);
    return true;
  }
  // Until the keyring answers (the user may be typing its password) or the
  // call is given up.
  changed_.wait(lk, ended);
  return false;
}

bool KeyringSecureStorage::Worker::Remove(const std::shared_ptr<Call>& call) {
  std::lock_guard lk(mu_);
  calls_.remove(call);
  // The thread ends with its last caller; the storage may be waiting to go
  // until no caller is left.
  if (calls_.empty()) g_main_context_wakeup(context_);
  changed_.notify_all();
  return call->abandoned;
}

bool KeyringSecureStorage::Worker::Waiting(const Limits& limits) const {
  std::lock_guard lk(mu_);
  const auto now = Clock::now();
  for (const auto& c : calls_)
    if (!c->abandoned && now - c->started >= limits.waitingAfter) return true;
  return false;
}

void KeyringSecureStorage::Worker::Abandon() {
  std::lock_guard lk(mu_);
  AbandonLocked();
}

void KeyringSecureStorage::Worker::AbandonLocked() {
  for (auto& c : calls_) {
    c->abandoned = true;
    g_cancellable_cancel(c->cancellable);
  }
  changed_.notify_all();
}

KeyringSecureStorage::Worker::~Worker() {
  {
    std::unique_lock lk(mu_);
    stopping_ = true;
    AbandonLocked();
    changed_.wait(lk, [&] { return calls_.empty(); });
    // A thread gives libsecret a little while to end what was cancelled.
    if (running_ > 0) StartThreadLocked();
    g_main_context_wakeup(context_);
  }
  if (thread_.joinable()) thread_.join();
  // What libsecret still holds for a call the daemon never answered stays
  // with it: nothing runs this context any more, so its callback never
  // comes.
  g_main_context_unref(context_);
  if (bus_) g_object_unref(bus_);
}

KeyringSecureStorage::KeyringSecureStorage(Limits limits)
    : limits_(limits), worker_(std::make_unique<Worker>()) {}

KeyringSecureStorage::~KeyringSecureStorage() = default;

Result<std::string> KeyringSecureStorage::Bounded(Operation op) {
  auto call = worker_->Add(std::move(op));
  if (!call) return Fail("keyring call abandoned: the user went on without the keyring");
  const bool timedOut = worker_->Await(*call, limits_);
  const bool abandoned = worker_->Remove(call);
  if (abandoned) return Fail("keyring call abandoned: the user went on without the keyring");
  if (timedOut)
    return Fail(
        "the keyring did not answer within " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(limits_.limitWithoutDialog).count()) +
        " ms (locked, and no dialog could ask for its password)");
  // The outcome was written on the keyring thread under the worker's lock,
  // which Remove took after it.
  if (!call->result) return Fail("the keyring did not end a call it was asked to give up");
  return std::move(*call->result);
}

bool KeyringSecureStorage::Waiting() const { return worker_->Waiting(limits_); }

void KeyringSecureStorage::Abandon() { worker_->Abandon(); }

Result<std::string> KeyringSecureStorage::Get(const std::string& service, const std::string& user) {
  return Bounded({
      .start =
          [service, user](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_password_lookup(Schema(), cancellable, done, data, "service", service.c_str(), "account",
                                   user.c_str(), nullptr);
          },
      .finish = [](GAsyncResult* result) -> Result<std::string> {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_finish(result, &error);
        if (error) {
          if (secret) secret_password_free(secret);
          return std::unexpected(FromGError("secure storage read failed", error));
        }
        if (!secret) return Fail("secret not found in keyring");
        std::string text(secret);
        secret_password_free(secret);
        return text;
      },
  });
}

Status KeyringSecureStorage::Set(const std::string& service, const std::string& user,
                                 const std::string& text) {
  auto done = Bounded({
      .start =
          [service, user, text](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            const std::string label = "Password for '" + user + "' on '" + service + "'";
            secret_password_store(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                  cancellable, done, data, "service", service.c_str(), "account",
                                  user.c_str(), nullptr);
          },
      .finish = [](GAsyncResult* result) -> Result<std::string> {
        GError* error = nullptr;
        gboolean ok = secret_password_store_finish(result, &error);
        if (error || !ok) return std::unexpected(FromGError("secure storage write failed", error));
        return std::string();
      },
  });
  ORMELVIK_TRY(done);
  return Ok();
}

}  // namespace ormelvik
