#pragma once
// Base of every object bound to the page (and of UpdateController): holds the
// shell context that the start-up hook hands over.
#include <mutex>

#include "core/shell.hpp"

namespace ormelvik::controller {

class AppBindings {
 public:
  virtual ~AppBindings() = default;
  void SetContext(ShellContext ctx) {
    std::lock_guard lk(ctx_mu_);
    ctx_ = std::move(ctx);
  }

 protected:
  // A copy of the shell context; empty (null ctx and shell) until the
  // start-up hook has run.
  ShellContext Ctx() const {
    std::lock_guard lk(ctx_mu_);
    return ctx_;
  }

 private:
  mutable std::mutex ctx_mu_;
  ShellContext ctx_;
};

}  // namespace ormelvik::controller
