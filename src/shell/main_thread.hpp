#pragma once
// GTK and WebKit objects are touched only on the thread that runs the GTK
// main loop. Work from other threads reaches it through the loop's queue.
#include <functional>

namespace ormelvik::shell {

// Queues `fn` to run on the GTK main loop's thread, in the order queued. It
// runs there even when called from that thread (later, never inline), so a
// caller may hold its own locks. g_idle_add_full, not
// g_main_context_invoke: the latter runs the function on the calling thread
// when the loop happens not to be iterating.
void RunOnMainThread(std::function<void()> fn);

// True on the thread that owns the GTK main loop while it runs.
bool OnMainThread();

}  // namespace ormelvik::shell
