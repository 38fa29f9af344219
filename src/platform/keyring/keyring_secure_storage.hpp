#pragma once
// SecureStorageInterface over the Secret Service (libsecret): one item per
// service and account, in the default collection. When no Secret Service
// answers, both operations fail: nothing is ever written elsewhere.
//
// A locked keyring asks for its password in a dialog of its own, for as
// long as the user leaves it open. The calls therefore run asynchronously on
// a keyring thread of the storage's own, which the caller waits for: the
// caller learns that the call waits on the user (Waiting), may give it up
// (Abandon), and without a dialog that could ever answer, gives up itself
// after `limitWithoutDialog`. A call given up is cancelled and returns at
// once, whether or not the daemon ever ends it.
//
// The keyring thread runs while a caller waits and ends with the last one;
// what libsecret still answers to a call given up is read by the next
// thread. Destroying the storage gives up the calls that wait (they fail
// as abandoned), returns once their callers have returned, gives libsecret
// a short while to end what was cancelled, and joins the thread even if
// the daemon never ends a call it was asked to give up.
#include <chrono>
#include <memory>

#include "core/context.hpp"
#include "platform/keyring/secure_storage.hpp"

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
  explicit KeyringSecureStorage(Limits limits);
  ~KeyringSecureStorage() override;
  KeyringSecureStorage(const KeyringSecureStorage&) = delete;
  KeyringSecureStorage& operator=(const KeyringSecureStorage&) = delete;

  Result<std::string> Get(const std::string& service, const std::string& user) override;
  Status Set(const std::string& service, const std::string& user, const std::string& text) override;
  bool Waiting() const override;
  void Abandon() override;

 private:
  // One libsecret call, begun and read on the keyring thread.
  struct Operation;
  // The keyring thread and the calls on their way.
  class Worker;
  // Runs `op` on the keyring thread under a cancellable of its own and
  // waits for its outcome.
  Result<std::string> Bounded(Operation op);

  const Limits limits_;
  const std::unique_ptr<Worker> worker_;
};

}  // namespace ormelvik
