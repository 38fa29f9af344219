#include "shell/open_url.hpp"

#include <gio/gio.h>

#include <string>

namespace ormelvik::shell {

void LaunchExternalUrl(std::string_view url) {
  if (!IsExternalUrl(url)) return;
  std::string text(url);
  // The caller is told nothing (it has moved on); the outcome is only
  // collected so that GIO can free it.
  g_app_info_launch_default_for_uri_async(
      text.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        g_autoptr(GError) error = nullptr;
        g_app_info_launch_default_for_uri_finish(result, &error);
      },
      nullptr);
}

}  // namespace ormelvik::shell
