/*
 * Stores and looks up passwords through libsecret's synchronous calls, which block the calling
 * thread until they finish. Get and Set pass the same schema and the same two attributes, so Get
 * finds what Set stored. Failures reported by the library pass through FromGError on their way to
 * the caller.
 */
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

// Takes over `error` and frees it once its message is copied, so callers must not use it
// afterwards.
Error FromGError(const char* what, GError* error) {
  Error e(std::string(what) + ": " + (error && error->message ? error->message : "unknown error"));
  if (error) g_error_free(error);
  return e;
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
