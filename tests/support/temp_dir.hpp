/*
 * Gives a test its own directory and helpers for whole files. Paths made with operator/ are usable
 * only while the TempDir lives.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with all its
// content when the object goes.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace ormelvik::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ormelvik-test-XXXXXX").string();
    // mkdtemp() replaces the X's in place, so `pattern` holds the real name only after the call.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failures without throwing from the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileText(const std::filesystem::path& p, const std::string& text) {
  // The temporary stream closes at the end of this statement, which flushes the text.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace ormelvik::testing
