#include "service/config/user_config_service.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/json_mapping.hpp"
#include "core/try.hpp"
#include "model/merge_since_read.hpp"
#include "platform/files/atomic_file.hpp"
#include "platform/files/folder_lock.hpp"
#include "platform/files/keep_aside.hpp"
#include "platform/os_error.hpp"
#include "service/config/config_location.hpp"

namespace ormelvik::service {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
// Another copy holds the folder's lock for one read and one write.
constexpr std::chrono::milliseconds kLockWait{10000};

// The file's bytes; nothing when there is no file.
Result<std::optional<std::string>> ReadConfigText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    if (err == ENOENT) return std::optional<std::string>();
    return std::unexpected(OsError("open", path, err ? err : EIO));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(OsError("read", path, errno ? errno : EIO));
  return std::optional(std::move(text));
}

// A copy whose default remote and its OAuth2 settings are new records, so
// that a merge into it leaves every record handed out before untouched.
model::UserConfig WithOwnRemote(const model::UserConfig& c) {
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

UserConfigService::UserConfigService(model::UserConfig defaults, std::shared_ptr<LoggerService> logger,
                                     std::optional<fs::path> filePath)
    : defaultConfig_(WithOwnRemote(defaults)), logger_(std::move(logger)), filePath_(std::move(filePath)) {}

Result<fs::path> UserConfigService::getConfigFilePath() const {
  if (filePath_) return *filePath_;
  return UserConfigFilePath();
}

Result<model::UserConfig> UserConfigService::LoadConfig() {
  auto path = getConfigFilePath();
  ORMELVIK_TRY(path);

  std::lock_guard save(save_mu_);
  auto text = ReadConfigText(*path);
  ORMELVIK_TRY(text);
  if (!*text) {
    read_ = model::UserConfig{};
    return std::unexpected(OsError("open", *path, ENOENT));
  }
  // What the file holds, for telling later what other copies changed; a
  // file that cannot be decoded whole is set aside by the next save anyway.
  model::UserConfig onFile;
  (void)json::DecodeInto(**text, onFile);
  read_ = std::move(onFile);

  std::lock_guard lk(mu_);
  model::UserConfig read = config_;
  Status decoded = json::DecodeInto(**text, read);
  config_ = std::move(read);
  ORMELVIK_TRY(decoded);
  return config_;
}

Result<model::UserConfig> UserConfigService::Save() {
  std::lock_guard save(save_mu_);
  model::UserConfig snapshot;
  {
    std::lock_guard lk(mu_);
    snapshot = config_;
  }
  return Write(snapshot);
}

Result<model::UserConfig> UserConfigService::SetConfig(const model::UserConfig& configuration) {
  std::lock_guard save(save_mu_);
  model::UserConfig snapshot = WithOwnRemote(configuration);
  {
    std::lock_guard lk(mu_);
    config_ = snapshot;
  }
  return Write(snapshot);
}

Result<model::UserConfig> UserConfigService::Update(const model::UserConfig& configuration) {
  std::lock_guard save(save_mu_);
  model::UserConfig snapshot;
  {
    std::lock_guard lk(mu_);
    snapshot = WithOwnRemote(config_);
    snapshot.Merge(configuration);
    config_ = snapshot;
  }
  return Write(snapshot);
}

model::UserConfig UserConfigService::Config() const {
  model::UserConfig effective = WithOwnRemote(defaultConfig_);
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
    if (s == original) {
      s = replacement;
      changed = true;
    }
  }
  if (changed) config_.Sessions = std::move(list);
}

void UserConfigService::OnSaved(std::function<void(bool saved)> listener) {
  std::lock_guard save(save_mu_);
  onSaved_ = std::move(listener);
}

Result<model::UserConfig> UserConfigService::Write(const model::UserConfig& mine) {
  auto written = WriteFile(mine);
  // Nothing else says it: the registry's saves go on as if written, and
  // the next start would silently lack what changed.
  if (!written && logger_)
    logger_->Error("configuration not saved, what changed is kept for this run only: " +
                   written.error().Text());
  if (onSaved_) onSaved_(written.has_value());
  return written;
}

Result<model::UserConfig> UserConfigService::WriteFile(const model::UserConfig& mine) {
  auto path = getConfigFilePath();
  ORMELVIK_TRY(path);
  ORMELVIK_TRY(MakeDirs(path->parent_path(), kFolderMode));
  // Held from the read to the rename: no other copy writes in between.
  auto locked = LockFolder(path->parent_path(), kLockWait);
  ORMELVIK_TRY(locked);

  model::UserConfig written = mine;
  auto text = ReadConfigText(*path);
  std::optional<std::string> unreadable;
  if (!text) {
    unreadable = text.error().Text();
  } else if (*text) {
    model::UserConfig onFile;
    if (auto decoded = json::DecodeInto(**text, onFile); !decoded) unreadable = decoded.error().Text();
    else written = model::MergeSinceRead(read_, mine, onFile);
  }
  // A file that went away since it was read has nothing to merge with: the
  // configuration held here is all there is.

  if (unreadable) {
    auto kept = KeepAside(*path, "unreadable");
    if (!kept) {
      if (logger_)
        logger_->Error("configuration file " + path->string() + " could not be read (" + *unreadable +
                       ") nor set aside, not overwriting it: " + kept.error().Text());
      return std::unexpected(kept.error());
    }
    if (*kept && logger_)
      logger_->Error("configuration file " + path->string() + " could not be read (" + *unreadable +
                     "), its content is kept in " + (*kept)->string());
  }
  ORMELVIK_TRY(WriteFileAtomic(*path, json::Encode(written), kFileMode));
  read_ = written;

  std::lock_guard lk(mu_);
  // What changed here while the file was written stays for the next save.
  config_.Sessions = model::SessionsAfterSave(mine.Sessions, written.Sessions, config_.Sessions);
  if (config_.DefaultRemote == mine.DefaultRemote) config_.DefaultRemote = written.DefaultRemote;
  return written;
}

}  // namespace ormelvik::service
