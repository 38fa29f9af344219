#include "core/error.hpp"

namespace ormelvik {

// The wrapper's own kind is Generic, so Kind() on it no longer tells what failed. The text already
// includes the cause's: wrapping "b: c" with "a" reads "a: b: c".
Error Error::Wrap(const std::string& context, const Error& cause) {
  Error e(context + ": " + cause.Text());
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::Migrated(std::string url) {
  Error e("Migrated", ErrorKind::Migrated);
  e.url_ = std::move(url);
  return e;
}

Error Error::Canceled() { return Error("context canceled", ErrorKind::Canceled); }
Error Error::DeadlineExceeded() { return Error("context deadline exceeded", ErrorKind::DeadlineExceeded); }

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == kind) return true;
  return false;
}

bool Error::IsContextEnd() const { return Is(ErrorKind::Canceled) || Is(ErrorKind::DeadlineExceeded); }

bool Error::IsFileUnreadable() const { return Is(ErrorKind::FileUnreadable); }

// The outermost match wins. A migration error with no URL gives a present but empty string.
std::optional<std::string> Error::MigratedUrl() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == ErrorKind::Migrated) return e->url_;
  return std::nullopt;
}

}  // namespace ormelvik
