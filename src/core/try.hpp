#pragma once
// ORMELVIK_TRY(r): when r (a Result<T> or a Status) holds an Error, return
// that Error from the enclosing function; otherwise go on, leaving r as it
// was so that its value can still be read.
//
// Why a macro: C++ has no early-return operator for std::expected (nothing
// like `?`), and a function cannot make its caller return. Without it every
// step that can fail repeats the same line, and a typo in one of them (the
// wrong variable's error, a lost return) reads like the others.
//
// An rvalue (a call) gives up its Error by move; a named Result is copied
// from, so a member or a captured variable is left untouched.
//
// ORMELVIK_TRY_WRAP(r, context): the same, but the Error goes up as the
// cause of "<context>: <its text>" (Error::Wrap). `context` is evaluated
// only on failure, so building its text costs nothing on the way through.
#include <expected>
#include <utility>

#include "core/error.hpp"

#define ORMELVIK_TRY(...)                                                              \
  do {                                                                                 \
    auto&& ormelvik_try_result_ = (__VA_ARGS__);                                       \
    if (!ormelvik_try_result_)                                                         \
      return std::unexpected<::ormelvik::Error>(                                       \
          std::forward<decltype(ormelvik_try_result_)>(ormelvik_try_result_).error()); \
  } while (false)

#define ORMELVIK_TRY_WRAP(result, context)                                   \
  do {                                                                       \
    auto&& ormelvik_try_result_ = (result);                                  \
    if (!ormelvik_try_result_)                                               \
      return std::unexpected<::ormelvik::Error>(                             \
          ::ormelvik::Error::Wrap((context), ormelvik_try_result_.error())); \
  } while (false)
