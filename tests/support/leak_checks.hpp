#pragma once
// What a case may leave behind: threads that still run, a server that still
// listens. And a port held the way another program would hold it.
#include <chrono>
#include <string_view>

namespace ormelvik::testing {

// Threads of this process. The first call starts and joins one thread, so
// that a runtime thread that only appears with the first thread created (the
// ThreadSanitizer's own) is counted in every baseline.
int ThreadCount();
// Threads of this process that go by `name` (the name a thread gives
// itself; the kernel keeps its first 15 bytes).
int ThreadsNamed(std::string_view name);
// Waits until the process has at most `count` threads; false when it still
// has more after `timeout`.
bool WaitForThreadCount(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// True when nothing accepts a TCP connection on 127.0.0.1:`port`.
bool PortRefuses(int port);
// Waits until nothing accepts connections on 127.0.0.1:`port` any more; false
// when something still does after `timeout` (another program holds it).
bool WaitForPortToRefuse(int port, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Waits until something accepts connections on 127.0.0.1:`port`; false when
// nothing does after `timeout`.
bool WaitForPortToAccept(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Listens on 127.0.0.1:`port` (with SO_REUSEADDR, so that connections of
// earlier cases in TIME_WAIT do not stand in the way); the socket, or -1.
int HoldPort(int port);

}  // namespace ormelvik::testing
