#include "shell/main_thread.hpp"

#include <glib.h>

#include <memory>

#include "platform/glib_owned.hpp"

namespace ormelvik::shell {

void RunOnMainThread(std::function<void()> fn) {
  using Job = GlibOwned<std::function<void()>>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        Job::Of(data)();
        return G_SOURCE_REMOVE;
      },
      Job::New(std::move(fn)), Job::Free);
}

bool OnMainThread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace ormelvik::shell
