#pragma once
// One file of the current transfer arriving whole, as the body of a request
// from the page: the hold on that file's upload stream while the body is
// read. Its bytes go into the stream as they come; the end of the body ends
// the stream (the reader sees end of data, or the failure) and the file's
// key is forgotten, as CloseFile does.
//
// One thread feeds a body; Stop may come from another.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "service/upload/upload_service.hpp"

namespace ormelvik::service {

class UploadBody {
 public:
  // Made by UploadService::OpenBody; `registry` outlives the body.
  UploadBody(UploadService* registry, std::string key, std::shared_ptr<PipeReader> reader,
             std::shared_ptr<UploadService::Writer> writer);
  // A body dropped without an end fails its stream.
  ~UploadBody();
  UploadBody(const UploadBody&) = delete;
  UploadBody& operator=(const UploadBody&) = delete;

  const std::string& Key() const { return key_; }

  // Returns once the reader has taken every byte, or fails when its end was
  // closed (the link creation ended, was cancelled, or the transfer replaced).
  Status Write(std::string_view bytes);
  // The whole file arrived: the reader sees end of data.
  void End();
  // The reader sees `why` instead of the rest of the file.
  void Fail(const Error& why);
  // Fail, and a Write waiting for the reader returns now: for when nobody
  // will ever read (the window went).
  void Stop(const Error& why);
  // Gives the stream back untouched, as if the body had never come. Only
  // before the first Write.
  void Release();

 private:
  UploadService* registry_;
  std::string key_;
  std::shared_ptr<PipeReader> reader_;
  std::shared_ptr<UploadService::Writer> writer_;
  std::atomic<bool> over_{false};
};

}  // namespace ormelvik::service
