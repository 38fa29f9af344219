#pragma once
// Keeps the process's threads in the ordinary scheduling class.
//
// WebKit makes some of its threads of this process round-robin real-time
// ones (its IPC receive queues) whenever the process may: as root, with
// CAP_SYS_NICE, or under a raised RLIMIT_RTPRIO (an audio user's limits).
// Such a thread that waits on a lock of WebKit's allocator spins on
// sched_yield, which gives way to real-time threads only: the ordinary
// thread holding the lock, on that core, then runs only in the scheduler's
// real-time throttling slack, and on a machine of two cores the program
// burnt both of them for seconds at a time. Asked of the desktop's rtkit
// instead, real time comes with rtkit's CPU limit, whose signal makes
// WebKit demote its threads; that road stays open.
#include "core/error.hpp"

namespace ormelvik {

// For the main thread, before any other thread starts (the capability it
// drops is per thread, inherited by the threads started after): sets
// RLIMIT_RTPRIO's soft limit to 0 and drops CAP_SYS_NICE, so that no thread of the
// process can be made real-time by the process itself. Threads that the
// process starts later inherit this.
Status KeepOffRealTime();

}  // namespace ormelvik
