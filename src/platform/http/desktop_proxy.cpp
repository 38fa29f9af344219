#include "platform/http/desktop_proxy.hpp"

#include <gio/gio.h>

#include "platform/http/url.hpp"

namespace ormelvik {

std::optional<std::string> DesktopProxyFor(const std::string& url) {
  auto parsed = ParseUrl(url);
  // Requests to this machine never leave it, whatever a proxy setting says.
  if (!parsed || IsLoopbackHost(parsed->host)) return std::nullopt;
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (!resolver) return std::nullopt;
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  std::optional<std::string> out;
  // The first one the desktop lists; curl tries no others.
  if (proxies && proxies[0] && g_strcmp0(proxies[0], "direct://") != 0) out = proxies[0];
  g_strfreev(proxies);
  return out;
}

std::string ProxyForLog(const std::string& proxy) {
  const auto scheme = proxy.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto at = proxy.find('@', start);
  const auto slash = proxy.find('/', start);
  if (at == std::string::npos || (slash != std::string::npos && at > slash)) return proxy;
  return proxy.substr(0, start) + proxy.substr(at + 1);
}

}  // namespace ormelvik
