#pragma once
// A recording stand-in for the window shell: remembers every call and
// answers dialogs from a script.
#include <deque>
#include <mutex>
#include <optional>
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
    dialogs_.push_back(options);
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
  void UploadEnded(const std::optional<std::string>& linkText) override {
    std::lock_guard lk(mu_);
    uploads_ended_.push_back(linkText);
  }
  void EmitEvent(const std::string& name, const std::string& payload) override {
    std::lock_guard lk(mu_);
    events_.push_back({name, payload});
  }

  std::vector<MessageDialogOptions> Dialogs() const {
    std::lock_guard lk(mu_);
    return dialogs_;
  }
  std::vector<std::string> OpenedURLs() const {
    std::lock_guard lk(mu_);
    return opened_;
  }
  int ShownCount() const {
    std::lock_guard lk(mu_);
    return shown_;
  }
  std::vector<Event> Events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  // Each ended upload as told: its link's text, or none for a failure.
  std::vector<std::optional<std::string>> UploadsEnded() const {
    std::lock_guard lk(mu_);
    return uploads_ended_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<Result<std::string>> answers_;
  std::vector<MessageDialogOptions> dialogs_;
  std::vector<std::string> opened_;
  int shown_ = 0;
  std::vector<Event> events_;
  std::vector<std::optional<std::string>> uploads_ended_;
};

}  // namespace ormelvik::testing
