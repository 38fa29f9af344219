#pragma once
// Errors of file-system calls, in the form "<operation> <path>: <reason>",
// the reason being the system's own text in lower case.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ormelvik {

inline Error OsError(std::string_view op, const std::filesystem::path& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error(std::string(op) + " " + path.string() + ": " + reason);
}

}  // namespace ormelvik
