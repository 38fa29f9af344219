#pragma once
// Test-only bound methods, compiled into the end-to-end build of the program
// (ormelvik_e2e) and never into the shipped one: a call that blocks for a
// while, an event emitted by the back end on demand, and a dialog.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/app_bindings.hpp"
#include "core/bridge/bridge_dispatcher.hpp"
#include "core/context_wait.hpp"

namespace testprobe {

class Probe : public ormelvik::controller::AppBindings, public std::enable_shared_from_this<Probe> {
 public:
  explicit Probe(ormelvik::ShellContext shell) : AppBindings(std::move(shell)) {}

  // Blocks its own call for `ms` milliseconds (at most a minute) and
  // answers with `ms`; like every call that waits, it gives up when the
  // program's context ends (the window closed).
  ormelvik::Result<std::int64_t> Sleep(std::int64_t ms) {
    const auto limit =
        ormelvik::Clock::now() + std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, 60000));
    std::mutex mu;
    std::condition_variable cv;
    ormelvik::ContextWait wait(Ctx().ctx, mu, cv);
    std::unique_lock lk(mu);
    wait.Until(lk, limit, [] { return false; });
    if (wait.Ended()) return std::unexpected(wait.Reason());
    return ms;
  }
  // Emits `name` with `payload` (JSON text) through the shell context.
  ormelvik::Status Emit(std::string name, std::string payload) {
    const auto& ctx = Ctx();
    if (!ctx.shell) return ormelvik::Fail("no window shell");
    ctx.shell->EmitEvent(name, payload);
    return ormelvik::Ok();
  }

  // Tells the shell that an upload ended with this link text, or, when
  // the text is empty, that it failed.
  ormelvik::Status EndUpload(std::string linkText) {
    const auto& ctx = Ctx();
    if (!ctx.shell) return ormelvik::Fail("no window shell");
    ctx.shell->UploadEnded(linkText.empty() ? std::nullopt : std::optional<std::string>(linkText));
    return ormelvik::Ok();
  }
  // What a sign-in asks of the shell once its token came.
  ormelvik::Status ShowWindow() {
    const auto& ctx = Ctx();
    if (!ctx.shell) return ormelvik::Fail("no window shell");
    ctx.shell->ShowWindow();
    return ormelvik::Ok();
  }

  // A question dialog through the shell context; answers the chosen label.
  ormelvik::Result<std::string> Ask(std::string title, std::vector<std::string> buttons,
                                    std::string defaultButton, std::string cancelButton) {
    const auto& ctx = Ctx();
    if (!ctx.shell) return ormelvik::Fail("no window shell");
    return ctx.shell->MessageDialog({"question", std::move(title), "Une question de test.",
                                     std::move(buttons), std::move(defaultButton),
                                     std::move(cancelButton)});
  }

  void BindTo(ormelvik::BridgeDispatcher& bridge) {
    bridge.Bind("e2e.Probe.Sleep", shared_from_this(), &Probe::Sleep);
    bridge.Bind("e2e.Probe.Emit", shared_from_this(), &Probe::Emit);
    bridge.Bind("e2e.Probe.Ask", shared_from_this(), &Probe::Ask);
    bridge.Bind("e2e.Probe.EndUpload", shared_from_this(), &Probe::EndUpload);
    bridge.Bind("e2e.Probe.ShowWindow", shared_from_this(), &Probe::ShowWindow);
  }
};

}  // namespace testprobe
