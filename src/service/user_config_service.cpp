/*
 * Holds the stored configuration in memory, loads it from its file, and writes it back after
 * changes. A saving call takes the save lock, changes or copies the configuration under the short
 * data lock, then encodes and writes its own snapshot with only the save lock held. A failed load
 * leaves a note, and the next write must move the old file aside before replacing it.
 */
#include "service/user_config_service.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/json_mapping.hpp"
#include "platform/atomic_file.hpp"
#include "platform/keep_aside.hpp"
#include "platform/os_error.hpp"
#include "service/config_location.hpp"

namespace ormelvik::service {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// A copy whose default remote and its OAuth2 settings are new records, so
// that a merge into it leaves every record handed out before untouched.
model::UserConfig WithOwnRemote(const model::UserConfig& c) {
  // The plain copy still shares its records through pointers; only the default remote and its
  // settings are duplicated below, while sessions stay shared.
  model::UserConfig copy = c;
  if (c.DefaultRemote) {
    copy.DefaultRemote = std::make_shared<model::DefaultRemote>(*c.DefaultRemote);
    if (c.DefaultRemote->Oauth2Config)
      copy.DefaultRemote->Oauth2Config =
          std::make_shared<model::Oauth2Config>(*c.DefaultRemote->Oauth2Config);
  }
  return copy;
}

}  // namespace

UserConfigService::UserConfigService(model::UserConfig defaults,
                                     std::shared_ptr<LoggerService> logger,
                                     std::optional<fs::path> filePath)
    : defaultConfig_(WithOwnRemote(defaults)),
      logger_(std::move(logger)),
      filePath_(std::move(filePath)) {}

Result<fs::path> UserConfigService::getConfigFilePath() const {
  if (filePath_) return *filePath_;
  return UserConfigFilePath();
}

Result<model::UserConfig> UserConfigService::LoadConfig() {
  auto path = getConfigFilePath();
  if (!path) return std::unexpected(path.error());

  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    // Saved at once, before another call can change errno.
    int err = errno;
    // Anything but a missing file means there are bytes we could not look
    // at: they must not be overwritten unseen.
    if (err != ENOENT) {
      std::lock_guard lk(mu_);
      unreadable_ = OsError("open", *path, err).Text();
    }
    // A missing file is an error for the caller too, but leaves no note, so the next save simply
    // creates it. An errno of 0 is reported as EIO.
    return std::unexpected(OsError("open", *path, err ? err : EIO));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    Error e = OsError("read", *path, errno ? errno : EIO);
    std::lock_guard lk(mu_);
    unreadable_ = e.Text();
    return std::unexpected(e);
  }

  std::lock_guard lk(mu_);
  model::UserConfig read = config_;
  Status decoded = json::DecodeInto(text, read);
  // Stored even when decoding failed, with whatever it left in `read`; the note set below then
  // keeps the file's bytes from being overwritten by that partial result.
  config_ = std::move(read);
  if (!decoded) {
    unreadable_ = decoded.error().Text();
    return std::unexpected(decoded.error());
  }
  unreadable_.reset();
  return config_;
}

Result<model::UserConfig> UserConfigService::Save() {
  std::lock_guard save(save_mu_);
  model::UserConfig snapshot;
  {
    std::lock_guard lk(mu_);
    snapshot = config_;
  }
  // WriteFile locks `mu_` itself, and std::mutex is not recursive, so the data lock must be
  // released by now. The order is `save_mu_` first, then `mu_`.
  if (auto w = WriteFile(json::Encode(snapshot)); !w) return std::unexpected(w.error());
  return snapshot;
}

Result<model::UserConfig> UserConfigService::SetConfig(const model::UserConfig& configuration) {
  std::lock_guard save(save_mu_);
  // Detached from the caller's default remote, so later edits to that record do not reach the
  // stored configuration.
  model::UserConfig snapshot = WithOwnRemote(configuration);
  {
    std::lock_guard lk(mu_);
    config_ = snapshot;
  }
  // If the write fails, the new configuration stays in memory and a later save writes it.
  if (auto w = WriteFile(json::Encode(snapshot)); !w) return std::unexpected(w.error());
  return snapshot;
}

Result<model::UserConfig> UserConfigService::Update(const model::UserConfig& configuration) {
  std::lock_guard save(save_mu_);
  model::UserConfig snapshot;
  {
    std::lock_guard lk(mu_);
    // Reading, merging and storing happen under one hold of the lock; otherwise a session replaced
    // in between would be lost.
    snapshot = WithOwnRemote(config_);
    snapshot.Merge(configuration);
    config_ = snapshot;
  }
  if (auto w = WriteFile(json::Encode(snapshot)); !w) return std::unexpected(w.error());
  return snapshot;
}

model::UserConfig UserConfigService::Config() const {
  model::UserConfig effective = WithOwnRemote(defaultConfig_);
  // Drops any default sessions but leaves the list present, so callers get an empty list when none
  // is stored.
  effective.Sessions.emplace();
  model::UserConfig stored;
  {
    std::lock_guard lk(mu_);
    stored = config_;
  }
  effective.Merge(stored);
  return effective;
}

void UserConfigService::ReplaceSession(const std::shared_ptr<model::Session>& original,
                                       const std::shared_ptr<model::Session>& replacement) {
  std::lock_guard lk(mu_);
  if (!config_.Sessions) return;
  // A new list: lists handed out before keep what they held.
  auto list = *config_.Sessions;
  bool changed = false;
  for (auto& s : list) {
    // Matches the same record, not equal content, and goes on after a hit, so each occurrence is
    // replaced. Only memory changes here; the file follows with the next save.
    if (s == original) {
      s = replacement;
      changed = true;
    }
  }
  if (changed) config_.Sessions = std::move(list);
}

Status UserConfigService::WriteFile(const std::string& text) {
  auto path = getConfigFilePath();
  if (!path) return std::unexpected(path.error());
  if (auto made = MakeDirs(path->parent_path(), kFolderMode); !made) return made;

  std::optional<std::string> unreadable;
  {
    std::lock_guard lk(mu_);
    unreadable = unreadable_;
  }
  if (unreadable) {
    auto kept = KeepAside(*path, "unreadable");
    // Giving up here leaves both the file and the note as they are, so the next save tries again.
    if (!kept) {
      if (logger_)
        logger_->Error("configuration file " + path->string() + " could not be read (" +
                       *unreadable + ") nor set aside, not overwriting it: " +
                       kept.error().Text());
      return std::unexpected(kept.error());
    }
    if (*kept && logger_)
      logger_->Error("configuration file " + path->string() + " could not be read (" +
                     *unreadable + "), its content is kept in " + (*kept)->string());
    // Cleared only once setting aside has succeeded; later saves then replace the file directly.
    std::lock_guard lk(mu_);
    unreadable_.reset();
  }
  return WriteFileAtomic(*path, text, kFileMode);
}

}  // namespace ormelvik::service
