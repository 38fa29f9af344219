#include "platform/no_real_time.hpp"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ormelvik {

namespace {

Status SystemFailure(const char* what, int err) {
  return Fail(std::string(what) + ": " + std::strerror(err));
}

// glibc has no wrapper for these, and libcap would be a dependency for two
// calls.
Status DropSysNice() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return SystemFailure("capget", errno);
  const unsigned word = CAP_SYS_NICE / 32;
  const __u32 bit = 1u << (CAP_SYS_NICE % 32);
  if (!((data[word].effective | data[word].permitted | data[word].inheritable) & bit)) return Ok();
  data[word].effective &= ~bit;
  data[word].permitted &= ~bit;
  data[word].inheritable &= ~bit;
  if (syscall(SYS_capset, &header, data) != 0) return SystemFailure("capset", errno);
  return Ok();
}

}  // namespace

Status KeepOffRealTime() {
  // The soft limit only: a program started from this one may raise it
  // again up to the user's own.
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0) return SystemFailure("getrlimit(RLIMIT_RTPRIO)", errno);
  limit.rlim_cur = 0;
  if (setrlimit(RLIMIT_RTPRIO, &limit) != 0) return SystemFailure("setrlimit(RLIMIT_RTPRIO)", errno);
  return DropSysNice();
}

}  // namespace ormelvik
