#pragma once
// SecureStorageInterface over the Secret Service (libsecret): one item per
// service and account, in the default collection. When no Secret Service
// answers, both operations fail: nothing is ever written elsewhere.
//
// A locked keyring asks for its password in a dialog of its own, for as
// long as the user leaves it open. Each call therefore runs on a thread of
// its own that the caller waits for: the caller learns that the call waits
// on the user (Waiting), may give it up (Abandon), and without a dialog
// that could ever answer, gives up itself after `limitWithoutDialog`. A
// call given up is cancelled, and its thread ends before the call returns.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

#include "core/context.hpp"
#include "platform/keyring/secure_storage.hpp"

typedef struct _GCancellable GCancellable;

namespace ormelvik {

class KeyringSecureStorage : public SecureStorageInterface {
 public:
  struct Limits {
    // A call still running after this long is taken to wait on the user.
    Clock::duration waitingAfter = std::chrono::milliseconds(500);
    // The longest wait when no dialog could ask for the keyring's password.
    Clock::duration limitWithoutDialog = std::chrono::seconds(5);
  };
  KeyringSecureStorage() : KeyringSecureStorage(Limits{}) {}
  explicit KeyringSecureStorage(Limits limits) : limits_(limits) {}

  Result<std::string> Get(const std::string& service, const std::string& user) override;
  Status Set(const std::string& service, const std::string& user, const std::string& text) override;
  bool Waiting() const override;
  void Abandon() override;

 private:
  struct Call {
    GCancellable* cancellable;
    Clock::time_point started;
    bool abandoned = false;
  };
  // Runs `op` on a thread of its own under a cancellable of its own.
  Result<std::string> Bounded(std::function<Result<std::string>(GCancellable*)> op);

  const Limits limits_;
  mutable std::mutex mu_;
  std::list<Call> calls_;
};

}  // namespace ormelvik
