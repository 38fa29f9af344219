#pragma once
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "core/json_mapping.hpp"
#include "model/default_remote.hpp"
#include "model/session.hpp"

namespace ormelvik::model {

// The user configuration (one in the configuration file).
struct UserConfig {
  std::shared_ptr<model::DefaultRemote> DefaultRemote;
  // Absent (nullopt) and present-but-empty differ: only a present list
  // replaces another in a merge.
  std::optional<std::vector<std::shared_ptr<Session>>> Sessions;

  // Merges `other`'s DefaultRemote into this one's when it has one; a
  // present Sessions list of `other` replaces this one's as a whole. Changes
  // this record and returns a copy of it as changed.
  UserConfig Merge(const UserConfig& other);

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("defaultRemote", &UserConfig::DefaultRemote, json::Omit::WhenNull),
                      json::Key("sessions", &UserConfig::Sessions)};
  }
};

}  // namespace ormelvik::model
