#pragma once
// Keyring set-ups on a PrivateBus of the test's own, for a process that has
// not used D-Bus yet:
// - TestKeyring: a gnome-keyring daemon whose "login" collection is made
//   with a password and can then be locked, as after a screen lock;
// - HoldingPrompter: the desktop's unlock dialog as a script: it opens
//   every dialog it is asked for and leaves it open until the asker gives
//   up;
// - SilentSecretService: a Secret Service that takes every call and never
//   answers.
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "support/private_bus.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace ormelvik::testing {

class TestKeyring {
 public:
  explicit TestKeyring(const PrivateBus& bus);
  ~TestKeyring();
  TestKeyring(const TestKeyring&) = delete;
  TestKeyring& operator=(const TestKeyring&) = delete;

  // Whether the daemon took the Secret Service name.
  bool Running() const { return running_; }
  // Whether the daemon has ended on its own (gnome-keyring aborts on some
  // unlocks that are given up; see the locked keyring tests).
  bool Ended();
  // Locks the login collection; true when it is locked.
  bool Lock();

 private:
  TempDir data_;
  // Its control socket lives here: in the session's runtime folder it would
  // meet the session's own daemon and hand itself over to it.
  TempDir runtime_;
  pid_t pid_ = -1;
  bool running_ = false;
};

// A connection of its own on the bus, served by a thread of its own.
class BusPeer {
 public:
  explicit BusPeer(const PrivateBus& bus);
  virtual ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

 protected:
  // Runs `setup` on the peer's thread and returns when it has.
  void OnThread(void (*setup)(BusPeer*));
  GDBusConnection* connection_ = nullptr;

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

class HoldingPrompter : public BusPeer {
 public:
  explicit HoldingPrompter(const PrivateBus& bus);
  ~HoldingPrompter() override;

  // Dialogs shown so far, and whether one is open now.
  int Shown() const { return shown_; }
  bool Open() const { return open_; }
  bool Owned() const { return owned_; }

 private:
  static void Setup(BusPeer* self);
  unsigned registration_ = 0;
  std::atomic<int> shown_{0};
  std::atomic<bool> open_{false};
  std::atomic<bool> owned_{false};
};

class SilentSecretService : public BusPeer {
 public:
  explicit SilentSecretService(const PrivateBus& bus);
  bool Owned() const { return owned_; }

 private:
  static void Setup(BusPeer* self);
  std::atomic<bool> owned_{false};
};

}  // namespace ormelvik::testing
