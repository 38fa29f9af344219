#include "service/upload/link_service.hpp"

#include <utility>

#include "core/context.hpp"
#include "core/json_mapping.hpp"
#include "core/try.hpp"
#include "platform/multipart/multipart_writer.hpp"
#include "service/upload/link_run.hpp"

namespace ormelvik::service {

namespace {

// What the page gets from the service's answer: its link (200), or the
// service's error record (any other status). An answer that is not the
// expected JSON fails the creation.
Result<dto::CreatedLinkResponse> DecodeAnswer(const HttpResponse& resp) {
  dto::CreatedLinkResponse response;
  response.Status = "success";
  if (resp.status == 200) {
    auto data = json::Decode<dto::CreatedLink>(resp.body);
    ORMELVIK_TRY(data);
    response.Data = std::make_shared<dto::CreatedLink>(std::move(*data));
    return response;
  }
  auto err = json::Decode<dto::ErrorDTO>(resp.body);
  ORMELVIK_TRY(err);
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

  LinkRun run(logger_, shellCtx, *contentLength, documents, std::move(streams), link.Recipients, *boundary);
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
    } else if (auto docs = run.DocumentStatus(); !docs && !failure.IsContextEnd()) {
      failure = docs.error();
    }
    run.Finish(failure);
    return std::unexpected(failure);
  }
  run.Finish(Error("link request answered before the document was sent"));
  return DecodeAnswer(*resp);
}

}  // namespace ormelvik::service
