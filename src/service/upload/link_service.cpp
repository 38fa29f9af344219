#include "service/upload/link_service.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "core/byte_pipe.hpp"
#include "core/context.hpp"
#include "core/json_mapping.hpp"
#include "core/thread_group.hpp"
#include "platform/multipart/multipart_writer.hpp"
#include "service/upload/progress_reader.hpp"
#include "service/upload/progress_reporter.hpp"

namespace ormelvik::service {

namespace {

// One link creation's shared state: the body written on a thread of its own
// from the upload streams, while the HTTP client reads it and the progress
// reporter tells the page. Every thread it starts is joined before
// CreateLink returns.
class LinkRun {
 public:
  LinkRun(std::shared_ptr<LoggerService> logger, ShellContext shell, std::int64_t contentLength,
          std::vector<dto::Document> documents,
          std::vector<Result<std::shared_ptr<PipeReader>>> streams, std::int64_t recipients,
          const std::string& boundary)
      : logger_(std::move(logger)),
        shell_(std::move(shell)),
        contentLength_(contentLength),
        documents_(std::move(documents)),
        streams_(std::move(streams)),
        recipients_(recipients),
        bodyPipe_(BytePipe::Make()),
        bodyR_(bodyPipe_.first),
        bodyW_(bodyPipe_.second),
        progress_(std::make_shared<ProgressReader>(bodyR_)),
        reporter_(shell_.shell, progress_, contentLength) {
    writer_.emplace([w = bodyW_](std::string_view data) { return w->Write(data); }, boundary);
    auto [runCtx, endRun] = Context::WithCancel(shell_.ctx);
    runCtx_ = std::move(runCtx);
    endRun_ = std::move(endRun);
    // A cancellation must not wait for the page's next chunk or the next
    // read of the body: whoever waits on a stream of this run wakes at once.
    abortOnEnd_.emplace(shell_.ctx,
                        [this] { Abort(shell_.ctx->Err().value_or(Error::Canceled())); });
  }

  LinkRun(const LinkRun&) = delete;
  LinkRun& operator=(const LinkRun&) = delete;
  ~LinkRun() { Finish(Error("link creation ended")); }

  std::string ContentType() const { return writer_->FormDataContentType(); }
  std::shared_ptr<ProgressReader> Body() const { return progress_; }

  // The recipient count, then the documents as the page sends them.
  void StartBodyWriter() {
    threads_.Spawn([this] {
      if (WriteRecipientCount()) WriteDocuments();
    });
  }
  void StartProgressReporter() { reporter_.Start(runCtx_); }

  // The failure of a document, which makes the request fail: the reason to
  // give instead of the transport's report of an aborted body.
  std::optional<Error> DocumentFailure() {
    std::lock_guard lk(failure_mu_);
    return documentFailure_;
  }

  // Ends the run on any way out: nothing may be left waiting on a body that
  // nobody reads any more, and the page's chunk writes of this transfer must
  // fail rather than wait. Idempotent.
  void Finish(const Error& why) {
    if (finished_) return;
    finished_ = true;
    // Closed with the reason before the run's context ends, so that the
    // page's writes report it rather than a bare cancellation.
    Abort(why);
    endRun_();
    threads_.Join();
    reporter_.Join();
  }

  // Closes every stream of the run with `why`; the first reason given to a
  // stream is the one its users see. Never blocks.
  void Abort(const Error& why) {
    // The keys stay registered: the page's CloseFile still succeeds.
    for (auto& stream : streams_) {
      if (stream) (*stream)->CloseWithError(why);
    }
    bodyW_->CloseWithError(why);
    bodyR_->CloseWithError(why);
  }

 private:
  // True when the field is in the body.
  bool WriteRecipientCount() {
    logger_->Debug("Writing recipient count field");
    Status s = writer_->CreateFormField(kRecipientCountField);
    if (s) s = writer_->Write(std::to_string(recipients_));
    if (!s) {
      bodyW_->CloseWithError(s.error());
      return false;
    }
    logger_->Debug("Finished writing");
    return true;
  }

  // Each document on this same thread: a cancellation closes the streams
  // and the body under it, so no wait here outlives the run, and a thread
  // started and ended per document was a cost of each small file.
  void WriteDocuments() {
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
          documentFailure_ = s.error();
        }
        // The request must end with this failure instead of waiting for a
        // body that will not come.
        bodyW_->CloseWithError(s.error());
        return;
      }
    }
    logger_->Debug("All sent, closing");
    Status s = writer_->Close();
    if (!s) {
      bodyW_->CloseWithError(s.error());
      return;
    }
    bodyW_->Close();
  }

  Status SendDocument(std::size_t index) {
    const dto::Document& doc = documents_[index];
    logger_->Info("Sending document");
    if (Status s = writer_->CreateFormFile(doc.Key, doc.Filename); !s) return s;
    const auto& stream = streams_[index];
    if (!stream) {
      // The page closes an empty file at once, without a chunk; when that
      // came before this creation looked the stream up, its part is
      // complete as it is.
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
  // would make the body disagree with the Content-Length. The bytes go from
  // the page's decoded chunk straight into the HTTP client's buffer.
  Result<std::int64_t> CopyExactly(const std::shared_ptr<PipeReader>& r, const dto::Document& doc) {
    auto copied = bodyW_->WriteFrom(r, doc.FileSize);
    if (!copied) return std::unexpected(copied.error());
    if (*copied < doc.FileSize) {
      return Fail("document " + doc.Key + " ended after " + std::to_string(*copied) + " of its " +
                  std::to_string(doc.FileSize) + " bytes");
    }
    char probe;
    auto more = r->Read(std::span<char>(&probe, 1));
    if (!more) return std::unexpected(more.error());
    if (*more != 0) {
      return Fail("document " + doc.Key + " is longer than its " + std::to_string(doc.FileSize) +
                  " bytes");
    }
    return *copied;
  }

  std::shared_ptr<LoggerService> logger_;
  ShellContext shell_;
  std::int64_t contentLength_;
  std::vector<dto::Document> documents_;
  std::vector<Result<std::shared_ptr<PipeReader>>> streams_;
  std::int64_t recipients_;

  const std::pair<std::shared_ptr<PipeReader>, std::shared_ptr<PipeWriter>> bodyPipe_;
  const std::shared_ptr<PipeReader> bodyR_;
  const std::shared_ptr<PipeWriter> bodyW_;
  const std::shared_ptr<ProgressReader> progress_;
  std::optional<MultipartWriter> writer_;
  ContextPtr runCtx_;
  CancelFunc endRun_;

  std::mutex failure_mu_;
  std::optional<Error> documentFailure_;

  ProgressReporter reporter_;
  // The body writer.
  ThreadGroup threads_;
  bool finished_ = false;
  // Last, so that it is removed before anything it uses goes.
  std::optional<OnDoneGuard> abortOnEnd_;
};

// What the page gets from the service's answer: its link (200), or the
// service's error record (any other status). An answer that is not the
// expected JSON fails the creation.
Result<dto::CreatedLinkResponse> DecodeAnswer(const HttpResponse& resp) {
  dto::CreatedLinkResponse response;
  response.Status = "success";
  if (resp.status == 200) {
    auto data = json::Decode<dto::CreatedLink>(resp.body);
    if (!data) return std::unexpected(data.error());
    response.Data = std::make_shared<dto::CreatedLink>(std::move(*data));
    return response;
  }
  auto err = json::Decode<dto::ErrorDTO>(resp.body);
  if (!err) return std::unexpected(err.error());
  response.Error = std::make_shared<dto::ErrorDTO>(std::move(*err));
  response.Status = "error";
  return response;
}

}  // namespace

LinkService::LinkService(std::shared_ptr<HTTPClientProvider> clientProvider,
                         std::shared_ptr<FileProvider> fileProvider,
                         std::shared_ptr<SessionService> sessions, std::shared_ptr<LoggerService> logger)
    : clientProvider_(std::move(clientProvider)),
      fileProvider_(std::move(fileProvider)),
      sessions_(std::move(sessions)),
      logger_(std::move(logger)) {}

Result<dto::CreatedLinkResponse> LinkService::CreateLink(const ShellContext& shellCtx,
                                                         const dto::CreateLink& link) {
  const ContextPtr& ctx = shellCtx.ctx;

  std::vector<dto::Document> documents = link.Documents.value_or(std::vector<dto::Document>{});
  // Looked up first, rather than when each part begins: a file the page
  // finishes early stays reachable, and every way out, the early ones
  // included, can close exactly this transfer's streams so that the page's
  // chunk writes fail instead of waiting for a reader that never comes.
  std::vector<Result<std::shared_ptr<PipeReader>>> streams;
  streams.reserve(documents.size());
  for (const auto& doc : documents) streams.push_back(fileProvider_->File(doc.Key));
  auto giveUp = [&streams](const Error& why) {
    for (auto& stream : streams) {
      if (stream) (*stream)->CloseWithError(why);
    }
    return std::unexpected(why);
  };

  if (auto ended = ctx->Err()) return giveUp(*ended);
  auto session = sessions_->Current();
  if (!session) return giveUp(Error("no current session"));
  std::string url = session->BaseUrl + "/api/link/new";
  auto client = clientProvider_ ? clientProvider_->Client() : nullptr;
  if (!client) return giveUp(Error("nil client from provider"));

  auto boundary = RandomBoundary();
  if (!boundary) return giveUp(boundary.error());
  auto contentLength = computeContentLength(documents, link.Recipients, *boundary);
  if (!contentLength) return giveUp(contentLength.error());
  logger_->Debug("Computed content length");

  LinkRun run(logger_, shellCtx, *contentLength, documents, std::move(streams), link.Recipients,
              *boundary);
  run.StartBodyWriter();

  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers.emplace_back("Content-Type", run.ContentType());
  req.contentLength = *contentLength;
  req.body = [body = run.Body()](std::span<char> buf) { return body->Read(buf); };

  run.StartProgressReporter();

  logger_->Debug("Starting HTTP request");
  auto resp = client->Do(ctx, req);
  if (!resp) {
    Error failure = resp.error();
    if (auto ended = ctx->Err()) {
      // Cancelled, or out of time: that is what the caller asked for, also
      // when the body was failing for another reason. Given as the context
      // says it, not as the transport wrapped it, so the streams and the
      // page's writes hear one cancellation in one text whether this thread
      // or the context's own hook closes them first.
      failure = *ended;
    } else if (auto doc = run.DocumentFailure(); doc && !failure.IsContextEnd()) {
      failure = *doc;
    }
    run.Finish(failure);
    return std::unexpected(failure);
  }
  run.Finish(Error("link request answered before the document was sent"));
  return DecodeAnswer(*resp);
}

}  // namespace ormelvik::service
