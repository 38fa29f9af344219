#pragma once
// The proxy the desktop names for an address. GIO's proxy resolver reads
// GNOME's settings, or through libproxy the environment and other
// desktops' settings; what it answers is what every other program of the
// session uses for the same address.
#include <optional>
#include <string>

namespace ormelvik {

// "http://host:port", "socks5://host:port"... for `url`; nullopt for a
// direct connection, always for this machine's own addresses (and when the
// desktop cannot say).
std::optional<std::string> DesktopProxyFor(const std::string& url);

// `proxy` without any user name or password it carries, fit for a log.
std::string ProxyForLog(const std::string& proxy);

}  // namespace ormelvik
