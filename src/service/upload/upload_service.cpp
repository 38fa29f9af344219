#include "service/upload/upload_service.hpp"

#include <utility>

#include "platform/base64.hpp"
#include "platform/uuid.hpp"
#include "service/upload/upload_body.hpp"

namespace ormelvik::service {

std::string UploadService::Init(const std::vector<std::string>& keys) {
  std::unordered_map<std::string, std::shared_ptr<PipeReader>> newR;
  std::unordered_map<std::string, std::shared_ptr<Writer>> newW;
  std::unordered_map<std::string, Road> newRoads;
  newR.reserve(keys.size());
  newW.reserve(keys.size());
  newRoads.reserve(keys.size());
  std::vector<std::pair<std::shared_ptr<PipeReader>, std::shared_ptr<Writer>>> dropped;
  for (const auto& key : keys) {
    auto [r, w] = BytePipe::Make();
    if (auto it = newR.find(key); it != newR.end()) {
      dropped.emplace_back(std::move(it->second), std::move(newW[key]));
    }
    newR[key] = std::move(r);
    newW[key] = std::make_shared<Writer>(std::move(w));
    newRoads[key] = Road::None;
  }
  // Unguessable, so that only the caller of Init can name this transfer to
  // the shell; a counter only if the system cannot give random bytes.
  auto uuid = NewUUID();
  std::string name;
  {
    std::lock_guard lk(mu_);
    for (auto& [key, r] : filesR_) dropped.emplace_back(std::move(r), std::move(filesW_[key]));
    filesR_ = std::move(newR);
    filesW_ = std::move(newW);
    roads_ = std::move(newRoads);
    ++transfers_;
    transfer_ = uuid ? *uuid : "transfer-" + std::to_string(transfers_);
    name = transfer_;
  }
  // Closing never blocks, but there is no reason to do it under the lock.
  const Error why("upload stream dropped by a new transfer");
  for (auto& [r, w] : dropped) {
    r->CloseWithError(why);
    w->pipe->CloseWithError(why);
  }
  return name;
}

Status UploadService::WriteFileChunk(const std::string& key, const std::string& /*fileName*/,
                                     std::string_view chunk) {
  std::shared_ptr<Writer> w;
  {
    std::lock_guard lk(mu_);
    auto it = filesW_.find(key);
    if (it == filesW_.end()) return Fail(kFileDoesNotExist);
    if (it->second->road == Road::Body) return Fail(kFileSentWhole);
    it->second->road = roads_[key] = Road::Chunks;
    w = it->second;
  }
  // The registry's lock is released: the write below blocks until the
  // reader has taken the chunk.
  std::lock_guard one(w->mu);
  const std::size_t room = Base64DecodedMaxSize(chunk.size());
  if (w->decoded.size() < room) w->decoded.resize(room);
  auto n = Base64StdDecodeInto(chunk, std::span<char>(w->decoded.data(), room));
  if (!n) return std::unexpected(n.error());
  return w->pipe->Write(std::string_view(w->decoded.data(), *n));
}

Status UploadService::CloseFile(const std::string& key) {
  std::shared_ptr<Writer> w;
  {
    std::lock_guard lk(mu_);
    auto it = filesW_.find(key);
    if (it == filesW_.end()) return Fail(kFileDoesNotExist);
    if (it->second->road == Road::Body) return Fail(kFileSentWhole);
    w = std::move(it->second);
    filesW_.erase(it);
    filesR_.erase(key);
  }
  w->pipe->Close();
  return Ok();
}

Result<std::shared_ptr<PipeReader>> UploadService::File(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = filesR_.find(key);
  if (it == filesR_.end()) return Fail(kFileDoesNotExist);
  return it->second;
}

Result<std::shared_ptr<UploadBody>> UploadService::OpenBody(const std::string& transfer,
                                                            const std::string& key) {
  std::lock_guard lk(mu_);
  if (transfer_.empty() || transfer != transfer_)
    return Fail("upload body for a transfer that is not the current one");
  auto road = roads_.find(key);
  if (road == roads_.end()) return Fail("upload body for a file that was not announced: " + key);
  if (road->second == Road::Body) return Fail("second upload body for " + key);
  if (road->second == Road::Chunks) return Fail("upload body for " + key + ", already fed chunk by chunk");
  auto w = filesW_.find(key);
  if (w == filesW_.end()) return Fail("upload body for " + key + ", already closed");
  w->second->road = road->second = Road::Body;
  return std::make_shared<UploadBody>(this, key, filesR_[key], w->second);
}

void UploadService::Forget(const std::string& key, const std::shared_ptr<Writer>& w) {
  std::lock_guard lk(mu_);
  auto it = filesW_.find(key);
  if (it == filesW_.end() || it->second != w) return;
  filesW_.erase(it);
  filesR_.erase(key);
}

void UploadService::GiveBack(const std::string& key, const std::shared_ptr<Writer>& w) {
  std::lock_guard lk(mu_);
  auto it = filesW_.find(key);
  if (it == filesW_.end() || it->second != w) return;
  w->road = roads_[key] = Road::None;
}

}  // namespace ormelvik::service
