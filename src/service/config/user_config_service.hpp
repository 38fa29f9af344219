#pragma once
// The user configuration: the compiled-in defaults, the configuration as
// stored in the configuration file, and the effective configuration that
// lays the stored one over the defaults.
//
// Safe for overlapping use: every read sees one whole configuration and each
// save writes one whole configuration, saves in the order their changes were
// made. Other copies of the program may share the file: each save re-reads
// it under a lock on its folder and keeps what they wrote since this copy
// read it (model/merge_since_read.hpp has the rule). Records handed out are never changed in place
// afterwards (a change builds new records), so callers may read them without a lock; sessions are the
// exception that proves it: they are shared with the session registry, which replaces them rather than
// editing them (see SessionService::Change).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "model/records.hpp"
#include "service/logger_service.hpp"

namespace ormelvik::service {

class UserConfigService {
 public:
  // `defaults` must hold a default remote with its Oauth2Config and a present
  // session list. `filePath` replaces the usual location (tests); `logger`
  // may be null.
  explicit UserConfigService(model::UserConfig defaults, std::shared_ptr<LoggerService> logger = nullptr,
                             std::optional<std::filesystem::path> filePath = std::nullopt);

  Result<std::filesystem::path> getConfigFilePath() const;

  // Reads the file into the stored configuration, over its current content.
  // Returns the stored configuration and the first error met.
  Result<model::UserConfig> LoadConfig();
  // Writes the stored configuration to the file, merged with what other
  // copies wrote there since this one read it; the stored configuration then
  // holds what was written. A file that cannot be read whole is set aside
  // first, never overwritten unseen.
  Result<model::UserConfig> Save();
  // Replaces the stored configuration as a whole, then saves.
  Result<model::UserConfig> SetConfig(const model::UserConfig& configuration);
  // Merges `configuration` into the stored one (a present session list
  // replaces the stored list), then saves.
  Result<model::UserConfig> Update(const model::UserConfig& configuration);
  // The effective configuration: a fresh copy of the defaults with the
  // stored configuration merged into it. Its session list is the stored list
  // (the same session records) when one is stored, else an empty list.
  model::UserConfig Config() const;

  // Called after every save with whether the file now holds the stored
  // configuration; a failure leaves what changed in memory for this run
  // only, until a later save succeeds. Set it before the store is shared.
  void OnSaved(std::function<void(bool saved)> listener);

  // Puts `replacement` where the stored session list holds `original`; used
  // by the session registry when it changes a session.
  void ReplaceSession(const std::shared_ptr<model::Session>& original,
                      const std::shared_ptr<model::Session>& replacement);

 private:
  // Writes `mine` over what the file holds now, keeps what was written in
  // config_ and read_, and answers it; the caller holds save_mu_.
  Result<model::UserConfig> WriteFile(const model::UserConfig& mine);
  // WriteFile, then says how it went: in the log and to the listener.
  Result<model::UserConfig> Write(const model::UserConfig& mine);

  const model::UserConfig defaultConfig_;
  const std::shared_ptr<LoggerService> logger_;
  const std::optional<std::filesystem::path> filePath_;

  // Orders saves: held from the change of `config_` to the end of its write,
  // so that the file always ends up holding the latest configuration.
  std::mutex save_mu_;
  // Guards config_; never held across file I/O.
  mutable std::mutex mu_;
  model::UserConfig config_;
  // What the file held when this copy last read or wrote it (empty before
  // that): what differs from it in the file now, other copies wrote.
  // Guarded by save_mu_.
  model::UserConfig read_;
  std::function<void(bool)> onSaved_;
};

}  // namespace ormelvik::service
