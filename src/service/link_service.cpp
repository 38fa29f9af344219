#include "service/link_service.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/byte_pipe.hpp"
#include "core/context.hpp"
#include "core/handoff.hpp"
#include "core/json_mapping.hpp"
#include "platform/multipart_writer.hpp"
#include "service/progress_reader.hpp"

namespace ormelvik::service {

namespace {

constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

// Fired once with a verdict; a waiter gives up when its context ends.
class OneShot {
 public:
  void Fire(bool ok) {
    std::lock_guard lk(mu_);
    if (!value_) value_ = ok;
    cv_.notify_all();
  }
  // The verdict, or nullopt when the context ended before it was fired.
  std::optional<bool> Wait(const ContextPtr& ctx) {
    bool ended = false;
    OnDoneGuard wake(ctx, [this, &ended] {
      std::lock_guard g(mu_);
      ended = true;
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return value_.has_value() || ended; });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<bool> value_;
};

std::string ProgressPayload(float fraction) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, fraction);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// One link creation's shared state. Every thread it starts is joined before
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
        recipients_(recipients) {
    auto [r, w] = BytePipe::Make();
    bodyR_ = r;
    bodyW_ = w;
    progress_ = std::make_shared<ProgressReader>(bodyR_);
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

  void StartRecipientCountWriter() {
    recipientWriter_ = std::thread([this] { WriteRecipientCount(); });
  }
  void StartDocumentWriter() {
    documentWriter_ = std::thread([this] { WriteDocuments(); });
  }
  void StartProgressReporter() {
    OneShot started;
    reporter_ = std::thread([this, &started] { ReportProgress(started); });
    started.Wait(Context::Background());
  }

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
    if (recipientWriter_.joinable()) recipientWriter_.join();
    if (documentWriter_.joinable()) documentWriter_.join();
    if (reporter_.joinable()) reporter_.join();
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
  void WriteRecipientCount() {
    logger_->Debug("Writing recipient count field");
    Status s = writer_->CreateFormField(kRecipientCountField);
    if (s) s = writer_->Write(std::to_string(recipients_));
    if (!s) {
      bodyW_->CloseWithError(s.error());
      fieldWritten_.Fire(false);
      return;
    }
    logger_->Debug("Finished writing");
    fieldWritten_.Fire(true);
  }

  void WriteDocuments() {
    if (fieldWritten_.Wait(runCtx_) != true) return;
    logger_->Debug("Done waiting for infos to be written");
    for (std::size_t i = 0; i < documents_.size(); ++i) {
      HandOff<Status> outcome;
      // The task's hand-over never gives up: the writer below always takes
      // the outcome, so the task cannot be left waiting.
      std::thread task([this, i, &outcome] {
        Status s = SendDocument(i);
        (void)outcome.Send(Context::Background(), std::move(s));
      });
      auto got = outcome.Receive(runCtx_);
      if (!got) {
        logger_->Debug("Context done");
        // The task ends soon: the run's end closes the body and the upload
        // streams under it. Taking its outcome before going anywhere keeps
        // two tasks from ever writing into the body at once; after the end
        // there is nothing left worth sending.
        (void)outcome.Receive(Context::Background());
        task.join();
        return;
      }
      task.join();
      logger_->Debug("Document sent");
      if (!*got) {
        logger_->Error(got->error());
        {
          std::lock_guard lk(failure_mu_);
          documentFailure_ = got->error();
        }
        // The request must end with this failure instead of waiting for a
        // body that will not come.
        bodyW_->CloseWithError(got->error());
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

  void ReportProgress(OneShot& started) {
    const float total = static_cast<float>(contentLength_);
    bool first = true;
    while (!runCtx_->Done()) {
      float fraction = static_cast<float>(progress_->N()) / total;
      if (shell_.shell) shell_.shell->EmitEvent("progress", ProgressPayload(fraction));
      // Signalled after the first event, so that the request starts only
      // once the page has been told 0.
      if (first) started.Fire(true);
      first = false;
      if (!SleepFor(runCtx_, kProgressPeriod)) break;
    }
    if (first) started.Fire(true);
  }

  std::shared_ptr<LoggerService> logger_;
  ShellContext shell_;
  std::int64_t contentLength_;
  std::vector<dto::Document> documents_;
  std::vector<Result<std::shared_ptr<PipeReader>>> streams_;
  std::int64_t recipients_;

  std::shared_ptr<PipeReader> bodyR_;
  std::shared_ptr<PipeWriter> bodyW_;
  std::shared_ptr<ProgressReader> progress_;
  std::optional<MultipartWriter> writer_;
  ContextPtr runCtx_;
  CancelFunc endRun_;
  OneShot fieldWritten_;

  std::mutex failure_mu_;
  std::optional<Error> documentFailure_;

  std::thread recipientWriter_;
  std::thread documentWriter_;
  std::thread reporter_;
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
                         std::shared_ptr<SessionService> ss, std::shared_ptr<LoggerService> logger)
    : clientProvider_(std::move(clientProvider)),
      fileProvider_(std::move(fileProvider)),
      ss_(std::move(ss)),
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
  auto session = ss_->Current();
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
  run.StartRecipientCountWriter();

  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers.emplace_back("Content-Type", run.ContentType());
  req.contentLength = *contentLength;
  req.body = [body = run.Body()](std::span<char> buf) { return body->Read(buf); };

  run.StartDocumentWriter();
  run.StartProgressReporter();

  logger_->Debug("Starting HTTP request");
  auto resp = client->Do(ctx, req);
  if (!resp) {
    Error failure = resp.error();
    if (auto ended = ctx->Err(); ended && !failure.IsContextEnd()) {
      // Cancelled while the body was failing for another reason: the
      // cancellation is what the caller asked for.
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
