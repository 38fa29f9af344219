/*
 * Lets a test queue dialog answers, run the code that talks to the shell, and then read back what
 * was called. MessageDialog takes its answers from the front of one queue, while the other
 * overrides only record. One mutex guards the queue and the records, so calls may come from other
 * threads than the test's.
 */
#pragma once
// A recording stand-in for the window shell: remembers every call and
// answers dialogs from a script.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/shell.hpp"

namespace ormelvik::testing {

class FakeShell : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  // Queue the answer of the next dialog: a button label, or an error.
  void AnswerNextDialog(std::string label) {
    std::lock_guard lk(mu_);
    answers_.push_back(Result<std::string>(std::move(label)));
  }
  // Shares the queue with AnswerNextDialog, so answers and errors come out in the order they were
  // queued.
  void FailNextDialog(std::string text) {
    std::lock_guard lk(mu_);
    answers_.push_back(Fail(std::move(text)));
  }

  Result<std::string> MessageDialog(const MessageDialogOptions& options) override {
    std::lock_guard lk(mu_);
    // Recorded first, so a dialog without a scripted answer still shows in Dialogs().
    dialogs_.push_back(options);
    // Fails at once rather than waiting for an answer, which would hang the test.
    if (answers_.empty()) return Fail("no scripted dialog answer");
    auto a = answers_.front();
    answers_.pop_front();
    return a;
  }
  void OpenUrl(const std::string& url) override {
    std::lock_guard lk(mu_);
    opened_.push_back(url);
  }
  void ShowWindow() override {
    std::lock_guard lk(mu_);
    ++shown_;
  }
  void EmitEvent(const std::string& name, const std::string& payload) override {
    std::lock_guard lk(mu_);
    events_.push_back({name, payload});
  }

  std::vector<MessageDialogOptions> Dialogs() const { std::lock_guard lk(mu_); return dialogs_; }
  std::vector<std::string> OpenedURLs() const { std::lock_guard lk(mu_); return opened_; }
  int ShownCount() const { std::lock_guard lk(mu_); return shown_; }
  std::vector<Event> Events() const { std::lock_guard lk(mu_); return events_; }

 private:
  mutable std::mutex mu_;
  std::deque<Result<std::string>> answers_;
  std::vector<MessageDialogOptions> dialogs_;
  std::vector<std::string> opened_;
  int shown_ = 0;
  std::vector<Event> events_;
};

}  // namespace ormelvik::testing
