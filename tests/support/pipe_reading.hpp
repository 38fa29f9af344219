#pragma once
// Reading a pipe the way its consumers do: one read of at most `n` bytes, or
// everything up to its end in pieces of a given size.
#include <span>
#include <string>

#include "core/byte_pipe.hpp"

namespace ormelvik::testing {

// One read of at most `n` bytes; empty at the end of the stream.
inline Result<std::string> ReadSome(PipeReader& r, std::size_t n) {
  std::string buf(n, '\0');
  auto got = r.Read(std::span<char>(buf.data(), buf.size()));
  if (!got) return std::unexpected(got.error());
  buf.resize(*got);
  return buf;
}

// Reads a stream to its end in pieces of `piece` bytes.
inline Result<std::string> ReadAll(PipeReader& r, std::size_t piece = 4096) {
  std::string out;
  for (;;) {
    auto got = ReadSome(r, piece);
    if (!got) return std::unexpected(got.error());
    if (got->empty()) return out;
    out += *got;
  }
}

}  // namespace ormelvik::testing
