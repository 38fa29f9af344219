#pragma once
// One text item per service and account name in the system's secure
// credential store.
#include <string>

#include "core/error.hpp"

namespace ormelvik {

class SecureStorageInterface {
 public:
  virtual ~SecureStorageInterface() = default;
  // The item's text; fails when there is none or the store cannot be read.
  virtual Result<std::string> Get(const std::string& service, const std::string& user) = 0;
  // Creates the item or replaces its text.
  virtual Status Set(const std::string& service, const std::string& user, const std::string& text) = 0;
  // Whether a call waits on the user now: the store asks for its password
  // (a locked keyring) and its dialog is open.
  virtual bool Waiting() const { return false; }
  // Ends the calls that wait now; they fail. For a user who goes on
  // without the store.
  virtual void Abandon() {}
};

}  // namespace ormelvik
