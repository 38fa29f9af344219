#include "shell/open_url.hpp"

#include <gio/gio.h>

#include <cctype>
#include <string>

namespace ormelvik::shell {

bool IsExternalURL(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto") return true;
  // A web address must name a host.
  return (scheme == "http" || scheme == "https") && rest.starts_with("//") && rest.size() > 2;
}

void LaunchExternalURL(std::string_view url) {
  if (!IsExternalURL(url)) return;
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
