#pragma once
// Folders compiled into the executable (the page, the result pages). The
// build turns a folder into a table of files by their path relative to the
// folder's root, with "/" separators and no leading slash.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ormelvik {

struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

using EmbeddedTree = std::span<const EmbeddedFile>;

std::optional<std::string_view> FindEmbedded(EmbeddedTree tree, std::string_view path);
// Content type by file extension ("text/html; charset=utf-8", "image/svg+xml",
// "font/ttf", ...); "application/octet-stream" when unknown.
std::string ContentTypeFor(std::string_view path);

}  // namespace ormelvik
