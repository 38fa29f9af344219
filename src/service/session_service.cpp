#include "service/session_service.hpp"

#include <algorithm>
#include <utility>

#include "model/merge_since_read.hpp"

namespace ormelvik::service {

SessionService::SessionService(std::shared_ptr<UserConfigService> storage) : storage_(std::move(storage)) {}

void SessionService::Load(const ContextPtr&) {
  auto sessions = storage_->Config().Sessions;
  std::lock_guard lk(mu_);
  list_ = std::move(sessions);
}

void SessionService::Save() {
  std::lock_guard save(save_mu_);
  model::UserConfig update;
  {
    std::lock_guard lk(mu_);
    update.Sessions = list_;
  }
  // The session registry's saves are best effort by design: the list stays
  // in memory and the next save writes it.
  auto stored = storage_->Update(update);
  if (!stored) return;
  // The file may now hold other copies' sessions too, and the store the
  // records it wrote: hold the same ones, keeping what changed here since.
  std::lock_guard lk(mu_);
  if (current_ && update.Sessions &&
      std::find(update.Sessions->begin(), update.Sessions->end(), current_) != update.Sessions->end()) {
    auto written = stored->Sessions ? *stored->Sessions : std::vector<SessionPtr>{};
    auto same = std::find_if(written.begin(), written.end(),
                             [&](const SessionPtr& s) { return s && s->Id == current_->Id; });
    if (same != written.end()) current_ = *same;
  }
  // Before the start-up has loaded it, the list stays absent.
  if (list_) list_ = model::SessionsAfterSave(update.Sessions, stored->Sessions, list_);
}

SessionList SessionService::List() const {
  std::lock_guard lk(mu_);
  return list_;
}

SessionPtr SessionService::Current() const {
  std::lock_guard lk(mu_);
  return current_;
}

void SessionService::Add(SessionPtr session) {
  if (!session) return;
  std::lock_guard lk(mu_);
  if (!list_) list_.emplace();
  list_->push_back(std::move(session));
}

SessionPtr SessionService::Get(const std::string& id) const {
  std::lock_guard lk(mu_);
  if (!list_) return nullptr;
  for (const auto& s : *list_)
    if (s && s->Id == id) return s;
  return nullptr;
}

SessionPtr SessionService::FindByEmailAndBaseUrl(const std::string& email,
                                                 const std::string& baseUrl) const {
  std::lock_guard lk(mu_);
  if (!list_) return nullptr;
  for (const auto& s : *list_)
    if (s && s->User && s->User->Email == email && s->BaseUrl == baseUrl) return s;
  return nullptr;
}

SessionPtr SessionService::SetCurrent(SessionPtr session) {
  std::lock_guard lk(mu_);
  current_ = session;
  return session;
}

SessionPtr SessionService::Change(const SessionPtr& session,
                                  const std::function<void(model::Session&)>& edit) {
  if (!session) return nullptr;
  std::lock_guard lk(mu_);
  auto changed = std::make_shared<model::Session>(*session);
  // Runs with mu_ held, so `edit` must not call back into this service: the mutex is not
  // recursive.
  edit(*changed);
  if (list_) {
    for (auto& s : *list_)
      if (s == session) s = changed;
  }
  if (current_ == session) current_ = changed;
  storage_->ReplaceSession(session, changed);
  return changed;
}

}  // namespace ormelvik::service
