#pragma once
// Errors of file-system calls, in the form "<operation> <path>: <reason>",
// the reason being the system's own text in lower case.
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/ascii_case.hpp"
#include "core/error.hpp"

namespace ormelvik {

inline Error OsError(std::string_view op, const std::filesystem::path& path, int err) {
  return Error(std::string(op) + " " + path.string() + ": " + LowerFirst(std::strerror(err)));
}

}  // namespace ormelvik
