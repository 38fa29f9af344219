#pragma once
// Saving over a configuration file that other copies of the program may
// have written since this copy read it.
#include <memory>
#include <optional>
#include <vector>

#include "model/session.hpp"
#include "model/user_config.hpp"

namespace ormelvik::model {

using SessionList = std::optional<std::vector<SessionPtr>>;

// The configuration to write when this copy saves `mine`, the file held
// `read` when this copy last read or wrote it, and holds `onFile` now.
//
// The rule, session by session (a session is known by its id; the n-th of
// several sessions with one id pairs with the n-th of the others):
// - one that only the file has, and `read` had not, another copy added: kept;
// - one that `read` had and `mine` has not, this copy removed: stays removed;
// - one that `read` had and the file has not, another copy removed: stays
//   removed, unless this copy changed it since (then this copy's is kept);
// - one that only `mine` has, this copy added: kept;
// - one that both hold: field by field, a field this copy changed since
//   `read` is this copy's, any other is the file's. Two copies that changed
//   the same field: the copy that saves last wins.
// The file's order is kept; what this copy added comes after it, in its
// order. The default remote is one field: this copy's when this copy
// changed it, else the file's; so is whether the list is present at all.
// A session that ends as this copy holds it is this copy's record itself.
UserConfig MergeSinceRead(const UserConfig& read, const UserConfig& mine, const UserConfig& onFile);

// The list to hold after `sent` was saved as `written` while the list held
// became `now`: the written list, with what changed here while the save ran
// (a changed record of one id, an added one) laid over it, so that a copy
// sees the other copies' sessions and loses none of its own changes.
SessionList SessionsAfterSave(const SessionList& sent, const SessionList& written, const SessionList& now);

}  // namespace ormelvik::model
