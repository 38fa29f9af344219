#pragma once
// Base64 codecs (RFC 4648): the standard alphabet with "=" padding, and the
// URL-safe alphabet without padding. Decoding is strict: nothing outside the
// alphabet (no line breaks or spaces), padding exactly where it belongs, and
// unused low bits of the last character zero. A failure names the position
// of the first offending input byte: "illegal base64 data at input byte N".
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ormelvik {

// Standard alphabet ("+", "/") with "=" padding.
std::string Base64StdEncode(std::string_view data);
Result<std::string> Base64StdDecode(std::string_view text);
// Decodes into `out`, which must hold Base64DecodedMaxSize(text.size())
// bytes; returns the number of bytes written. Nothing is allocated, so a
// caller decoding many chunks can reuse one buffer.
Result<std::size_t> Base64StdDecodeInto(std::string_view text, std::span<char> out);

// The same decoding with the AVX2 blocks turned off, and whether this
// processor takes them at all: both paths must give the same bytes and the
// same errors.
Result<std::size_t> Base64StdDecodeScalarInto(std::string_view text, std::span<char> out);
bool Base64StdDecodeUsesAvx2();

// URL-safe alphabet ("-", "_") without padding.
std::string Base64UrlEncode(std::string_view data);
Result<std::string> Base64UrlDecode(std::string_view text);

// An upper bound of the decoded size of `encoded_size` characters.
constexpr std::size_t Base64DecodedMaxSize(std::size_t encoded_size) { return (encoded_size + 3) / 4 * 3; }

}  // namespace ormelvik
