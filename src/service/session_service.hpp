#pragma once
// The known accounts (sessions) and the one in use. The list is loaded from
// the effective configuration at start and handed back to the configuration
// store on each save; both hold the same session records.
//
// Safe for overlapping use. A session record, once in the registry, is never
// changed in place: Change builds the changed record and puts it wherever the
// old one was held (the list, the current session, the stored
// configuration), so a reader on another thread always sees a whole record.
// Change sessions only through Change.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "model/records.hpp"
#include "service/config/user_config_service.hpp"

namespace ormelvik::service {

using model::SessionPtr;
using SessionList = std::optional<std::vector<SessionPtr>>;

class SessionService {
 public:
  explicit SessionService(std::shared_ptr<UserConfigService> storage);

  // Takes the session list of the effective configuration. `ctx` is unused.
  void Load(const ContextPtr& ctx);
  // Hands the list to the configuration store (no default remote), which
  // merges it and writes the file. A failure is ignored: the list stays in
  // memory and is written again by the next save.
  void Save();

  // The list, oldest first; absent before Load.
  SessionList List() const;
  SessionPtr Current() const;
  // Appends `session` (null is ignored); no check for duplicates.
  void Add(SessionPtr session);
  // First listed session with this Id, byte for byte.
  SessionPtr Get(const std::string& id) const;
  // First listed session whose user's Email is `email` and whose BaseUrl is
  // `baseUrl`, both byte for byte; sessions without a user never match.
  SessionPtr FindByEmailAndBaseUrl(const std::string& email, const std::string& baseUrl) const;
  // Sets the current session (may be null); returns it.
  SessionPtr SetCurrent(SessionPtr session);

  // Applies `edit` to a copy of `session` and puts the copy wherever
  // `session` was held (list entries, the current session, the stored
  // configuration). Returns the changed record, which callers use from then
  // on; null when `session` is null.
  SessionPtr Change(const SessionPtr& session, const std::function<void(model::Session&)>& edit);

 private:
  const std::shared_ptr<UserConfigService> storage_;
  // Orders saves so that the file ends with the latest list.
  std::mutex save_mu_;
  mutable std::mutex mu_;
  SessionList list_;
  SessionPtr current_;
};

}  // namespace ormelvik::service
