#pragma once
// Errors as values. Every operation that can fail returns Result<T> (or
// Status when there is no value). An Error carries its text, an optional
// cause, and a kind so that callers can ask through the whole cause chain
// whether a failure is the end of a context or an account migration.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ormelvik {

enum class ErrorKind {
  Generic,
  Canceled,          // the context was cancelled
  DeadlineExceeded,  // the context's deadline passed
  Migrated,          // the account moved to another base URL (see MigratedUrl)
  NotSignedIn,       // a definite answer that no account is signed in: no client,
                     // a token that can no longer be renewed, the service's 401
  FileUnreadable,    // a file being sent changed, went away or could not be read
  NoKeyring,         // no password keyring (Secret Service) answers on this desktop
  TimedOut,          // a peer did not answer within a request's own limit
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Generic)
      : text_(std::move(text)), kind_(kind) {}

  // "<context>: <cause text>", keeping the cause for chain queries.
  static Error Wrap(const std::string& context, const Error& cause);
  // The migration error: text "Migrated", carrying the new base URL.
  static Error Migrated(std::string url);
  static Error Canceled();          // "context canceled"
  static Error DeadlineExceeded();  // "context deadline exceeded"
  static Error NotSignedIn(std::string text) { return Error(std::move(text), ErrorKind::NotSignedIn); }
  static Error FileUnreadable(std::string text) {
    return Error(std::move(text), ErrorKind::FileUnreadable);
  }
  static Error NoKeyring(std::string text) { return Error(std::move(text), ErrorKind::NoKeyring); }
  static Error TimedOut(std::string text) { return Error(std::move(text), ErrorKind::TimedOut); }

  const std::string& Text() const { return text_; }
  ErrorKind Kind() const { return kind_; }
  const Error* Cause() const { return cause_.get(); }

  // True when this error or any of its causes is of `kind`.
  bool Is(ErrorKind kind) const;
  // True when this error or any of its causes is the end of a context
  // (cancelled or deadline exceeded).
  bool IsContextEnd() const;
  // Is(ErrorKind::FileUnreadable): the user has to look at that file.
  bool IsFileUnreadable() const;
  // The Url of the first MigratedError in the chain, if any.
  std::optional<std::string> MigratedUrl() const;

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::Generic;
  std::string url_;  // only for Migrated
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The one way to make a new failure from its text; an error of a kind of
// its own comes from Error's named makers above. An Error that is already
// there goes up unchanged with ORMELVIK_TRY, and Error::Wrap (or
// ORMELVIK_TRY_WRAP) is the one way to give it a context on its way up.
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline Status Ok() { return {}; }

}  // namespace ormelvik
