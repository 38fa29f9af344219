#pragma once
// What a case may leave behind: threads that still run, a server that still
// listens. And a port held the way another program would hold it.
#include <chrono>

namespace ormelvik::testing {

int ThreadCount();
// Waits until the process has at most `count` threads; false when it still
// has more after `timeout`.
bool WaitForThreadCount(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// True when nothing accepts a TCP connection on 127.0.0.1:`port`.
bool PortRefuses(int port);
// Listens on 127.0.0.1:`port` (with SO_REUSEADDR, so that connections of
// earlier cases in TIME_WAIT do not stand in the way); the socket, or -1.
int HoldPort(int port);

}  // namespace ormelvik::testing
