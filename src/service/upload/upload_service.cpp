#include "service/upload/upload_service.hpp"

#include <utility>

#include "core/try.hpp"
#include "platform/base64.hpp"
#include "platform/uuid.hpp"
#include "service/upload/upload_body.hpp"

namespace ormelvik::service {

std::string UploadService::Init(const std::vector<std::string>& keys) {
  std::unordered_map<std::string, Stream> fresh;
  fresh.reserve(keys.size());
  std::vector<Stream> dropped;
  for (const auto& key : keys) {
    auto [r, w] = BytePipe::Make();
    Stream& s = fresh[key];
    if (s.Open()) dropped.push_back(std::move(s));
    s = Stream{std::move(r), std::make_shared<Writer>(std::move(w)), Road::None};
  }
  // Unguessable, so that only the caller of Init can name this transfer to
  // the shell; a counter only if the system cannot give random bytes.
  auto uuid = NewUUID();
  std::string name;
  {
    std::lock_guard lk(mu_);
    for (auto& [key, s] : streams_) {
      if (s.Open()) dropped.push_back(std::move(s));
    }
    streams_ = std::move(fresh);
    ++transfers_;
    transfer_ = uuid ? *uuid : "transfer-" + std::to_string(transfers_);
    name = transfer_;
  }
  // Closing never blocks, but there is no reason to do it under the lock.
  const Error why("upload stream dropped by a new transfer");
  for (auto& s : dropped) {
    s.reader->CloseWithError(why);
    s.writer->pipe->CloseWithError(why);
  }
  return name;
}

Status UploadService::WriteFileChunk(const std::string& key, const std::string& /*fileName*/,
                                     std::string_view chunk) {
  std::shared_ptr<Writer> w;
  {
    std::lock_guard lk(mu_);
    Stream* s = OpenStream(key);
    if (!s) return Fail(kFileDoesNotExist);
    if (s->road == Road::Body) return Fail(kFileSentWhole);
    s->road = Road::Chunks;
    w = s->writer;
  }
  // The registry's lock is released: the write below blocks until the
  // reader has taken the chunk.
  std::lock_guard one(w->mu);
  const std::size_t room = Base64DecodedMaxSize(chunk.size());
  if (w->decoded.size() < room) w->decoded.resize(room);
  auto n = Base64StdDecodeInto(chunk, std::span<char>(w->decoded.data(), room));
  ORMELVIK_TRY(n);
  return w->pipe->Write(std::string_view(w->decoded.data(), *n));
}

Status UploadService::CloseFile(const std::string& key) {
  std::shared_ptr<Writer> w;
  {
    std::lock_guard lk(mu_);
    Stream* s = OpenStream(key);
    if (!s) return Fail(kFileDoesNotExist);
    if (s->road == Road::Body) return Fail(kFileSentWhole);
    w = std::move(s->writer);
    s->Drop();
  }
  w->pipe->Close();
  return Ok();
}

Result<std::shared_ptr<PipeReader>> UploadService::File(const std::string& key) {
  std::lock_guard lk(mu_);
  Stream* s = OpenStream(key);
  if (!s) return Fail(kFileDoesNotExist);
  return s->reader;
}

Result<std::shared_ptr<UploadBody>> UploadService::OpenBody(const std::string& transfer,
                                                            const std::string& key) {
  std::lock_guard lk(mu_);
  if (transfer_.empty() || transfer != transfer_)
    return Fail("upload body for a transfer that is not the current one");
  auto it = streams_.find(key);
  if (it == streams_.end()) return Fail("upload body for a file that was not announced: " + key);
  Stream& s = it->second;
  if (s.road == Road::Body) return Fail("second upload body for " + key);
  if (s.road == Road::Chunks) return Fail("upload body for " + key + ", already fed chunk by chunk");
  if (!s.Open()) return Fail("upload body for " + key + ", already closed");
  s.road = Road::Body;
  return std::make_shared<UploadBody>(this, key, s.reader, s.writer);
}

UploadService::Stream* UploadService::OpenStream(const std::string& key) {
  auto it = streams_.find(key);
  if (it == streams_.end() || !it->second.Open()) return nullptr;
  return &it->second;
}

UploadService::Stream* UploadService::StreamOf(const std::string& key, const std::shared_ptr<Writer>& w) {
  auto it = streams_.find(key);
  if (it == streams_.end() || it->second.writer != w) return nullptr;
  return &it->second;
}

void UploadService::Forget(const std::string& key, const std::shared_ptr<Writer>& w) {
  std::lock_guard lk(mu_);
  if (Stream* s = StreamOf(key, w)) s->Drop();
}

void UploadService::GiveBack(const std::string& key, const std::shared_ptr<Writer>& w) {
  std::lock_guard lk(mu_);
  if (Stream* s = StreamOf(key, w)) s->road = Road::None;
}

}  // namespace ormelvik::service
