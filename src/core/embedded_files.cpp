/*
 * Finds a file's bytes in a compiled-in table by linear search and, independently of that, picks a
 * content type from the path's extension alone; neither function keeps any state.
 */
#include "core/embedded_files.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/ascii_case.hpp"

namespace ormelvik {

// Leading slashes are dropped because table paths have none, so "/a.css" finds "a.css". Matching
// is case-sensitive. An empty file gives an empty view, not nullopt.
std::optional<std::string_view> FindEmbedded(EmbeddedTree tree, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (const auto& f : tree)
    if (f.path == path) return f.data;
  return std::nullopt;
}

std::string ContentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  }};
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The dot stays, as in the table's keys: "app.min.JS" becomes ".js".
  const std::string ext = ToLowerAscii(path.substr(dot));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

}  // namespace ormelvik
