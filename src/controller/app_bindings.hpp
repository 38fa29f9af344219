#pragma once
// Base of the bound objects that reach the window (and of UpdateController):
// they receive the window's handle when the program builds them, so none can
// be called before it has one.
#include <utility>

#include "core/shell.hpp"

namespace ormelvik::controller {

class AppBindings {
 public:
  virtual ~AppBindings() = default;

 protected:
  explicit AppBindings(ShellContext ctx) : ctx_(std::move(ctx)) {}
  const ShellContext& Ctx() const { return ctx_; }

 private:
  const ShellContext ctx_;
};

}  // namespace ormelvik::controller
