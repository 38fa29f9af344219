#include "service/upload/link_run.hpp"

#include <span>

#include "core/try.hpp"
#include "service/upload/content_length.hpp"

namespace ormelvik::service {

LinkRun::LinkRun(std::shared_ptr<LoggerService> logger, ShellContext shell, std::int64_t contentLength,
                 std::vector<dto::Document> documents,
                 std::vector<Result<std::shared_ptr<PipeReader>>> streams, std::int64_t recipients,
                 const std::string& boundary)
    : LinkRun(std::move(logger), std::move(shell), contentLength, std::move(documents), std::move(streams),
              recipients, boundary, BytePipe::Make()) {}

LinkRun::LinkRun(std::shared_ptr<LoggerService> logger, ShellContext shell, std::int64_t contentLength,
                 std::vector<dto::Document> documents,
                 std::vector<Result<std::shared_ptr<PipeReader>>> streams, std::int64_t recipients,
                 const std::string& boundary, Pipe body)
    : logger_(std::move(logger)),
      shell_(std::move(shell)),
      documents_(std::move(documents)),
      streams_(std::move(streams)),
      recipients_(recipients),
      bodyR_(std::move(body.first)),
      bodyW_(std::move(body.second)),
      progress_(std::make_shared<ProgressReader>(bodyR_)),
      writer_([w = bodyW_](std::string_view data) { return w->Write(data); }, boundary),
      reporter_(shell_.shell, progress_, contentLength) {
  auto [runCtx, endRun] = Context::WithCancel(shell_.ctx);
  runCtx_ = std::move(runCtx);
  endRun_ = std::move(endRun);
  // A cancellation must not wait for the page's next chunk or the next
  // read of the body: whoever waits on a stream of this run wakes at once.
  abortOnEnd_.emplace(shell_.ctx, [this] { Abort(shell_.ctx->Err().value_or(Error::Canceled())); });
}

void LinkRun::StartBodyWriter() {
  threads_.Spawn([this] {
    if (WriteRecipientCount()) WriteDocuments();
  });
}

Status LinkRun::DocumentStatus() {
  std::lock_guard lk(failure_mu_);
  return documentStatus_;
}

void LinkRun::Finish(const Error& why) {
  if (finished_) return;
  finished_ = true;
  // Closed with the reason before the run's context ends, so that the
  // page's writes report it rather than a bare cancellation.
  Abort(why);
  endRun_();
  threads_.Join();
  reporter_.Join();
}

void LinkRun::Abort(const Error& why) {
  // The keys stay registered: the page's CloseFile still succeeds.
  for (auto& stream : streams_) {
    if (stream) (*stream)->CloseWithError(why);
  }
  bodyW_->CloseWithError(why);
  bodyR_->CloseWithError(why);
}

bool LinkRun::WriteRecipientCount() {
  logger_->Debug("Writing recipient count field");
  Status s = writer_.CreateFormField(kRecipientCountField);
  if (s) s = writer_.Write(std::to_string(recipients_));
  if (!s) {
    bodyW_->CloseWithError(s.error());
    return false;
  }
  logger_->Debug("Finished writing");
  return true;
}

// Each document on this same thread: a cancellation closes the streams and
// the body under it, so no wait here outlives the run, and a thread started
// and ended per document was a cost of each small file.
void LinkRun::WriteDocuments() {
  logger_->Debug("Done waiting for infos to be written");
  for (std::size_t i = 0; i < documents_.size(); ++i) {
    Status s = SendDocument(i);
    if (runCtx_->Err()) {
      logger_->Debug("Context done");
      return;
    }
    logger_->Debug("Document sent");
    if (!s) {
      logger_->Error(s.error());
      {
        std::lock_guard lk(failure_mu_);
        documentStatus_ = s;
      }
      // The request must end with this failure instead of waiting for a
      // body that will not come.
      bodyW_->CloseWithError(s.error());
      return;
    }
  }
  logger_->Debug("All sent, closing");
  Status s = writer_.Close();
  if (!s) {
    bodyW_->CloseWithError(s.error());
    return;
  }
  bodyW_->Close();
}

Status LinkRun::SendDocument(std::size_t index) {
  const dto::Document& doc = documents_[index];
  logger_->Info("Sending document");
  ORMELVIK_TRY(writer_.CreateFormFile(doc.Key, doc.Filename));
  const auto& stream = streams_[index];
  if (!stream) {
    // The page closes an empty file at once, without a chunk; when that
    // came before this creation looked the stream up, its part is complete
    // as it is.
    if (doc.FileSize == 0) {
      logger_->Info("Document sent : 0 bytes");
      return Ok();
    }
    logger_->Warning("Document not sent");
    return std::unexpected(stream.error());
  }
  auto copied = CopyExactly(*stream, doc);
  if (!copied) {
    logger_->Error(copied.error());
    return std::unexpected(copied.error());
  }
  logger_->Info("Document sent : " + std::to_string(*copied) + " bytes");
  (*stream)->Close();
  return Ok();
}

// Passes the document's announced size from its stream into the body and
// then expects the end of the stream: a stream that ends early or goes on
// would make the body disagree with the Content-Length. The bytes go from the
// page's decoded chunk straight into the HTTP client's buffer.
Result<std::int64_t> LinkRun::CopyExactly(const std::shared_ptr<PipeReader>& r, const dto::Document& doc) {
  auto copied = bodyW_->WriteFrom(r, doc.FileSize);
  ORMELVIK_TRY(copied);
  if (*copied < doc.FileSize) {
    return Fail("document " + doc.Key + " ended after " + std::to_string(*copied) + " of its " +
                std::to_string(doc.FileSize) + " bytes");
  }
  char probe;
  auto more = r->Read(std::span<char>(&probe, 1));
  ORMELVIK_TRY(more);
  if (*more != 0) {
    return Fail("document " + doc.Key + " is longer than its " + std::to_string(doc.FileSize) + " bytes");
  }
  return *copied;
}

}  // namespace ormelvik::service
