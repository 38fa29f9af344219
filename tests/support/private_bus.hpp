#pragma once
// A D-Bus session bus of the test's own, with nothing on it that a name
// could start: no Secret Service unless the test starts one itself. Used by
// a test process before its first D-Bus call (GLib keeps the first session
// bus it met for the life of the process).
#include <sys/types.h>

#include <string>

#include "support/temp_dir.hpp"

namespace ormelvik::testing {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon did not start.
  const std::string& Address() const { return address_; }
  // Points this process's session bus at the private one.
  void UseForThisProcess() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace ormelvik::testing
