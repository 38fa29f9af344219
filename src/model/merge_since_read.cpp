#include "model/merge_since_read.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "core/json_mapping.hpp"

namespace ormelvik::model {

namespace {

// A session's place in a list: its id and how many before it share the id.
using Key = std::pair<std::string, int>;

std::vector<std::pair<Key, SessionPtr>> Keyed(const SessionList& list) {
  std::vector<std::pair<Key, SessionPtr>> out;
  if (!list) return out;
  std::map<std::string, int> seen;
  for (const auto& s : *list) {
    if (!s) continue;
    out.push_back({{s->Id, seen[s->Id]++}, s});
  }
  return out;
}

std::map<Key, SessionPtr> ByKey(const SessionList& list) {
  std::map<Key, SessionPtr> out;
  for (auto& [k, s] : Keyed(list)) out.emplace(k, s);
  return out;
}

template <typename T>
bool Same(const T& a, const T& b) {
  return json::Encode(a) == json::Encode(b);
}

SessionPtr Find(const std::map<Key, SessionPtr>& m, const Key& k) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : it->second;
}

// Both copies hold it: what this copy changed since `read` is its own.
SessionPtr MergeSession(const SessionPtr& read, const SessionPtr& mine, const SessionPtr& onFile) {
  if (!read) return mine;  // both added one of this id: this copy's
  Session merged = *onFile;
  merged.Id = mine->Id;
  if (!Same(mine->User, read->User)) merged.User = mine->User;
  if (mine->BaseUrl != read->BaseUrl) merged.BaseUrl = mine->BaseUrl;
  if (Same(merged, *mine)) return mine;
  if (Same(merged, *onFile)) return onFile;
  return std::make_shared<Session>(std::move(merged));
}

}  // namespace

UserConfig MergeSinceRead(const UserConfig& read, const UserConfig& mine, const UserConfig& onFile) {
  UserConfig out;
  out.DefaultRemote =
      Same(mine.DefaultRemote, read.DefaultRemote) ? onFile.DefaultRemote : mine.DefaultRemote;

  const auto wasRead = ByKey(read.Sessions);
  const auto held = ByKey(mine.Sessions);
  const auto there = ByKey(onFile.Sessions);
  std::vector<SessionPtr> list;
  for (const auto& [k, file] : Keyed(onFile.Sessions)) {
    SessionPtr before = Find(wasRead, k), own = Find(held, k);
    if (own) list.push_back(MergeSession(before, own, file));
    else if (!before) list.push_back(file);  // another copy added it
    // else this copy removed it
  }
  for (const auto& [k, own] : Keyed(mine.Sessions)) {
    if (there.contains(k)) continue;
    SessionPtr before = Find(wasRead, k);
    // Added here, or removed by another copy after this one changed it.
    if (!before || !Same(*before, *own)) list.push_back(own);
  }

  const bool present = mine.Sessions.has_value() != read.Sessions.has_value() ? mine.Sessions.has_value()
                                                                              : onFile.Sessions.has_value();
  if (present || !list.empty()) out.Sessions = std::move(list);
  return out;
}

SessionList SessionsAfterSave(const SessionList& sent, const SessionList& written, const SessionList& now) {
  if (!now && !sent) return written;
  if (!written) return now;
  std::vector<SessionPtr> out = *written;
  std::vector<SessionPtr> unchanged = sent ? *sent : std::vector<SessionPtr>{};
  for (const auto& s : *now) {
    if (std::find(unchanged.begin(), unchanged.end(), s) != unchanged.end()) continue;
    // Changed or added while the save ran: the next save writes it.
    auto same =
        std::find_if(out.begin(), out.end(), [&](const SessionPtr& w) { return w && s && w->Id == s->Id; });
    if (same != out.end()) *same = s;
    else out.push_back(s);
  }
  return out;
}

}  // namespace ormelvik::model
