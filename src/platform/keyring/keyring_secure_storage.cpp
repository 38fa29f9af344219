#include "platform/keyring/keyring_secure_storage.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <thread>

namespace ormelvik {

namespace {

// Items are found by their two attributes alone, whatever schema name an
// earlier version stored them under.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "eu.ormelvik.desktop.Password",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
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
    return Error::Wrap(what, Error::NoKeyring("no password keyring (Secret Service) on the session bus: " +
                                             message));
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

// How often a waiting call looks whether it was given up, and how long it
// then still waits for libsecret to end it.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);
constexpr auto kAfterCancel = std::chrono::seconds(2);

}  // namespace

Result<std::string> KeyringSecureStorage::Bounded(std::function<Result<std::string>(GCancellable*)> op) {
  struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::string>> result;
  };
  auto outcome = std::make_shared<Outcome>();
  GCancellable* cancellable = g_cancellable_new();
  // The worker holds a reference of its own: it may outlive this call.
  g_object_ref(cancellable);
  std::list<Call>::iterator call;
  {
    std::lock_guard lk(mu_);
    call = calls_.insert(calls_.end(), Call{cancellable, Clock::now()});
  }
  std::thread worker([outcome, op = std::move(op), cancellable] {
    auto result = op(cancellable);
    g_object_unref(cancellable);
    std::lock_guard lk(outcome->mu);
    outcome->result = std::move(result);
    outcome->cv.notify_all();
  });

  // Most calls answer at once; only one that waits asks whether a dialog
  // could ever answer it.
  bool timedOut = false;
  {
    std::unique_lock lk(outcome->mu);
    if (!outcome->cv.wait_for(lk, limits_.waitingAfter, [&] { return outcome->result.has_value(); })) {
      lk.unlock();
      const bool dialog = UnlockDialogPossible();
      lk.lock();
      if (!dialog &&
          !outcome->cv.wait_until(lk, call->started + limits_.limitWithoutDialog,
                                  [&] { return outcome->result.has_value(); })) {
        timedOut = true;
        g_cancellable_cancel(cancellable);
      }
      // Until the keyring answers (the user may be typing its password), or
      // a little after the call was given up: libsecret ends a cancelled call
      // at once, except when the daemon went away in the middle of it (seen
      // with gnome-keyring aborting on an unlock it could not prompt for),
      // and then it never would.
      std::optional<Clock::time_point> cancelledAt;
      while (!outcome->result) {
        outcome->cv.wait_for(lk, kCancelPoll);
        if (!cancelledAt && g_cancellable_is_cancelled(cancellable)) cancelledAt = Clock::now();
        if (cancelledAt && Clock::now() - *cancelledAt >= kAfterCancel) break;
      }
    }
  }
  const bool ended = [&] {
    std::lock_guard lk(outcome->mu);
    return outcome->result.has_value();
  }();
  // A call that libsecret never ends keeps its thread; it holds only what it
  // owns (the outcome, its reference to the cancellable) and ends with it.
  if (ended) worker.join();
  else worker.detach();

  bool abandoned = false;
  {
    std::lock_guard lk(mu_);
    abandoned = call->abandoned;
    calls_.erase(call);
  }
  g_object_unref(cancellable);
  if (abandoned) return Fail("keyring call abandoned: the user went on without the keyring");
  if (timedOut)
    return Fail("the keyring did not answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limits_.limitWithoutDialog)
                                   .count()) +
                " ms (locked, and no dialog could ask for its password)");
  if (!ended) return Fail("the keyring did not end a call it was asked to give up");
  std::lock_guard lk(outcome->mu);
  return std::move(*outcome->result);
}

bool KeyringSecureStorage::Waiting() const {
  std::lock_guard lk(mu_);
  const auto now = Clock::now();
  for (const auto& c : calls_)
    if (!c.abandoned && now - c.started >= limits_.waitingAfter) return true;
  return false;
}

void KeyringSecureStorage::Abandon() {
  std::lock_guard lk(mu_);
  for (auto& c : calls_) {
    c.abandoned = true;
    g_cancellable_cancel(c.cancellable);
  }
}

Result<std::string> KeyringSecureStorage::Get(const std::string& service, const std::string& user) {
  return Bounded([service, user](GCancellable* cancellable) -> Result<std::string> {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(Schema(), cancellable, &error, "service", service.c_str(),
                                                "account", user.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return std::unexpected(FromGError("secure storage read failed", error));
    }
    if (!secret) return Fail("secret not found in keyring");
    std::string text(secret);
    secret_password_free(secret);
    return text;
  });
}

Status KeyringSecureStorage::Set(const std::string& service, const std::string& user,
                                 const std::string& text) {
  auto done = Bounded([service, user, text](GCancellable* cancellable) -> Result<std::string> {
    GError* error = nullptr;
    const std::string label = "Password for '" + user + "' on '" + service + "'";
    gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                             cancellable, &error, "service", service.c_str(), "account",
                                             user.c_str(), nullptr);
    if (error || !ok) return std::unexpected(FromGError("secure storage write failed", error));
    return std::string();
  });
  if (!done) return std::unexpected(done.error());
  return Ok();
}

}  // namespace ormelvik
