#pragma once
// Replacing a file's content so that a reader, a failed write or a crash
// leaves either the old bytes or the new ones, never a mix or a truncation.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace ormelvik {

// Creates `dir` and any missing parents with `mode` (the process's
// file-creation mask applies). An existing folder is left as it is.
Status MakeDirs(const std::filesystem::path& dir, mode_t mode);

// Writes `content` to a new file beside `path`, flushes it to disk and
// renames it over `path`. An existing file keeps its permission bits; a new
// one gets `newFileMode` (the file-creation mask applies). A symbolic link
// at `path` stays a link: the file it points to is replaced. On failure
// `path` is untouched and no temporary file is left behind.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content, mode_t newFileMode);

}  // namespace ormelvik
