#include "core/error.hpp"

namespace ormelvik {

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
Error Error::DeadlineExceeded() {
  return Error("context deadline exceeded", ErrorKind::DeadlineExceeded);
}

bool Error::IsContextEnd() const { return IsCanceled() || IsDeadlineExceeded(); }

bool Error::IsCanceled() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == ErrorKind::Canceled) return true;
  return false;
}

bool Error::IsDeadlineExceeded() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == ErrorKind::DeadlineExceeded) return true;
  return false;
}

bool Error::IsNotSignedIn() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == ErrorKind::NotSignedIn) return true;
  return false;
}

bool Error::IsFileUnreadable() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == ErrorKind::FileUnreadable) return true;
  return false;
}

bool Error::IsNoKeyring() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == ErrorKind::NoKeyring) return true;
  return false;
}

bool Error::IsTimedOut() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == ErrorKind::TimedOut) return true;
  return false;
}

std::optional<std::string> Error::MigratedUrl() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == ErrorKind::Migrated) return e->url_;
  return std::nullopt;
}

}  // namespace ormelvik
