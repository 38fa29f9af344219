#include "service/upload/upload_body.hpp"

#include <utility>

namespace ormelvik::service {

UploadBody::UploadBody(UploadService* registry, std::string key, std::shared_ptr<PipeReader> reader,
                       std::shared_ptr<UploadService::Writer> writer)
    : registry_(registry), key_(std::move(key)), reader_(std::move(reader)), writer_(std::move(writer)) {}

UploadBody::~UploadBody() { Fail(Error("upload body of " + key_ + " abandoned")); }

Status UploadBody::Write(std::string_view bytes) { return writer_->pipe->Write(bytes); }

void UploadBody::End() {
  if (over_.exchange(true)) return;
  writer_->pipe->Close();
  registry_->Forget(key_, writer_);
}

void UploadBody::Fail(const Error& why) {
  if (over_.exchange(true)) return;
  writer_->pipe->CloseWithError(why);
  registry_->Forget(key_, writer_);
}

void UploadBody::Stop(const Error& why) {
  // The reading end first, so that a Write in progress fails with `why`.
  reader_->CloseWithError(why);
  Fail(why);
}

void UploadBody::Release() {
  if (over_.exchange(true)) return;
  registry_->GiveBack(key_, writer_);
}

}  // namespace ormelvik::service
