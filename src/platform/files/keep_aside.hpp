#pragma once
// Setting a file's current content aside under a telling name before the
// file is replaced, so that bytes the program could not understand are
// never destroyed.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace ormelvik {

// Keeps the content of `file` as "<file>.<tag>-YYYYMMDD-HHMMSS" (with "-N"
// appended when that name is taken) in the same folder, without touching
// `file`. For a symbolic link that is a copy of the bytes of the file it
// names, beside the link. Gives the new name, or nullopt when `file` (or the
// file a link names) does not exist.
Result<std::optional<std::filesystem::path>> KeepAside(const std::filesystem::path& file,
                                                       std::string_view tag);

}  // namespace ormelvik
