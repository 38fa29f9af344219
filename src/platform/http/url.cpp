#include "platform/http/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/ascii_case.hpp"
#include "core/try.hpp"

namespace ormelvik {

namespace {

// Go's path.Join: the non-empty elements joined by "/", then cleaned.
std::string CleanJoin(const std::vector<std::string_view>& elems) {
  std::string joined;
  for (auto e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  if (joined.empty()) return "";
  const bool rooted = joined.front() == '/';
  std::vector<std::string_view> out;
  std::string_view rest = joined;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty() && out.back() != "..") out.pop_back();
      else if (!rooted) out.push_back(seg);
      continue;
    }
    out.push_back(seg);
  }
  std::string result = rooted ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  if (result.empty()) result = ".";
  return result;
}

// What brackets may hold: an IPv6 address, with a zone ("%25" and its name)
// when it is a scoped one.
bool IsIpv6Literal(std::string_view host) {
  const auto pct = host.find('%');
  const std::string address(host.substr(0, pct));
  in6_addr parsed{};
  if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
  if (pct == std::string_view::npos) return true;
  std::string_view zone = host.substr(pct);
  if (!zone.starts_with("%25") || zone.size() == 3) return false;
  return std::all_of(zone.begin() + 3, zone.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

}  // namespace

std::string Url::String() const {
  std::string out = scheme + "://";
  if (!userinfo.empty()) out += userinfo + "@";
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) out += ":" + port;
  if (!path.empty() && path.front() != '/') out += '/';
  out += path;
  if (hasQuery) out += "?" + query;
  if (hasFragment) out += "#" + fragment;
  return out;
}

Result<Url> ParseUrl(std::string_view text) {
  auto bad = [&](const std::string& why) { return Fail("parse \"" + std::string(text) + "\": " + why); };
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || c == ' ') return bad("invalid character in URL");
  Url u;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return bad("missing protocol scheme");
  std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return bad("missing protocol scheme");
  for (unsigned char c : scheme)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return bad("invalid protocol scheme");
  u.scheme = ToLowerAscii(scheme);
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return bad("not an absolute URL with a host");
  rest.remove_prefix(2);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    u.hasQuery = true;
    rest = rest.substr(0, q);
  }
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.path = std::string(rest.substr(slash));

  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view portText;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in host");
    u.host = std::string(authority.substr(1, close - 1));
    if (!IsIpv6Literal(u.host)) return bad("invalid IPv6 address");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("invalid host");
      portText = after.substr(1);
    }
  } else {
    auto pc = authority.rfind(':');
    if (pc != std::string_view::npos) {
      portText = authority.substr(pc + 1);
      authority = authority.substr(0, pc);
    }
    // Colons and brackets belong to a bracketed IPv6 address only: a host
    // that holds them would be written back bracketed, as another URL. An
    // escape would be read undone by curl (%2D as "-"), so that the host
    // checked here would not be the host curl connects to.
    if (authority.find_first_of(":[]%") != std::string_view::npos) return bad("invalid host");
    u.host = std::string(authority);
  }
  for (unsigned char c : portText)
    if (!std::isdigit(c)) return bad("invalid port \":" + std::string(portText) + "\" after host");
  u.port = std::string(portText);
  if (u.host.empty()) return bad("missing host");
  return u;
}

Result<std::string> JoinUrlPath(std::string_view base, std::string_view elem) {
  auto u = ParseUrl(base);
  ORMELVIK_TRY(u);
  std::string p = CleanJoin({"/", u->path, elem});
  if (!elem.empty() && elem.back() == '/' && p.back() != '/') p += '/';
  u->path = p;
  return u->String();
}

QueryPairs ParseTargetQuery(std::string_view target) {
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? QueryPairs() : ParseQuery(target.substr(mark + 1));
}

bool IsLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "::1" || EqualsIgnoreCase(host, "localhost");
}

Status RequireSecureUrl(std::string_view url, std::string_view what) {
  auto u = ParseUrl(url);
  ORMELVIK_TRY_WRAP(u, std::string(what));
  if (u->scheme == "https") return Ok();
  if (u->scheme == "http" && IsLoopbackHost(u->host)) return Ok();
  return Fail(std::string(what) + " must use https: \"" + std::string(url) + "\"");
}

}  // namespace ormelvik
