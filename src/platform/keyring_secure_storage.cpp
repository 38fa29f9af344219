#include "platform/keyring_secure_storage.hpp"

#include <libsecret/secret.h>

namespace ormelvik {

namespace {

// Items are found by their two attributes alone, whatever schema name an
// earlier version stored them under.
const SecretSchema* Schema() {
  // The entry with the null name ends the attribute list.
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

}  // namespace

Result<std::string> KeyringSecureStorage::Get(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &error, "service", service.c_str(),
                                              "account", user.c_str(), nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    return std::unexpected(FromGError("secure storage read failed", error));
  }
  // Neither error nor secret means that no item matches; a stored empty password still succeeds.
  if (!secret) return Fail("secret not found in keyring");
  std::string text(secret);
  secret_password_free(secret);
  return text;
}

Status KeyringSecureStorage::Set(const std::string& service, const std::string& user,
                                 const std::string& text) {
  GError* error = nullptr;
  const std::string label = "Password for '" + user + "' on '" + service + "'";
  // An item with the same attributes is replaced. The label is for display and plays no part in
  // lookup.
  gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           text.c_str(), nullptr, &error, "service", service.c_str(),
                                           "account", user.c_str(), nullptr);
  // A false result without a GError also fails, with "unknown error" as its text.
  if (error || !ok) return std::unexpected(FromGError("secure storage write failed", error));
  return Ok();
}

}  // namespace ormelvik
