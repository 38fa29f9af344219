#pragma once
// One link creation's shared state: the multipart body written on a thread
// of its own from the upload streams, while the HTTP client reads it and the
// progress reporter tells the page. Every thread it starts is joined before
// it goes, and every way out (Finish, the caller's context ending, the
// destructor) closes the streams so that nothing waits on a body that nobody
// reads any more.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_pipe.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/shell.hpp"
#include "core/thread_group.hpp"
#include "dto/records.hpp"
#include "platform/multipart/multipart_writer.hpp"
#include "service/logger_service.hpp"
#include "service/upload/progress_reader.hpp"
#include "service/upload/progress_reporter.hpp"

namespace ormelvik::service {

class LinkRun {
 public:
  // `streams` holds the lookup of each document's upload stream, in the
  // order of `documents`; the body is `contentLength` bytes long.
  LinkRun(std::shared_ptr<LoggerService> logger, ShellContext shell, std::int64_t contentLength,
          std::vector<dto::Document> documents, std::vector<Result<std::shared_ptr<PipeReader>>> streams,
          std::int64_t recipients, const std::string& boundary);
  LinkRun(const LinkRun&) = delete;
  LinkRun& operator=(const LinkRun&) = delete;
  ~LinkRun() { Finish(Error("link creation ended")); }

  std::string ContentType() const { return writer_.FormDataContentType(); }
  std::shared_ptr<ProgressReader> Body() const { return progress_; }

  // The recipient count, then the documents as the page sends them.
  void StartBodyWriter();
  void StartProgressReporter() { reporter_.Start(runCtx_); }

  // How the documents went so far: the failure of one makes the request
  // fail, and is the reason to give instead of the transport's report of
  // an aborted body.
  Status DocumentStatus();

  // Ends the run on any way out: nothing may be left waiting on a body that
  // nobody reads any more, and the page's chunk writes of this transfer must
  // fail rather than wait. Idempotent.
  void Finish(const Error& why);
  // Closes every stream of the run with `why`; the first reason given to a
  // stream is the one its users see. Never blocks.
  void Abort(const Error& why);

 private:
  using Pipe = std::pair<std::shared_ptr<PipeReader>, std::shared_ptr<PipeWriter>>;
  // The body's pipe comes in as an argument so that its two ends can be
  // members of their own.
  LinkRun(std::shared_ptr<LoggerService> logger, ShellContext shell, std::int64_t contentLength,
          std::vector<dto::Document> documents, std::vector<Result<std::shared_ptr<PipeReader>>> streams,
          std::int64_t recipients, const std::string& boundary, Pipe body);

  // True when the field is in the body.
  bool WriteRecipientCount();
  void WriteDocuments();
  Status SendDocument(std::size_t index);
  Result<std::int64_t> CopyExactly(const std::shared_ptr<PipeReader>& r, const dto::Document& doc);

  std::shared_ptr<LoggerService> logger_;
  ShellContext shell_;
  std::vector<dto::Document> documents_;
  std::vector<Result<std::shared_ptr<PipeReader>>> streams_;
  std::int64_t recipients_;

  const std::shared_ptr<PipeReader> bodyR_;
  const std::shared_ptr<PipeWriter> bodyW_;
  const std::shared_ptr<ProgressReader> progress_;
  MultipartWriter writer_;
  ContextPtr runCtx_;
  CancelFunc endRun_;

  std::mutex failure_mu_;
  Status documentStatus_ = Ok();

  ProgressReporter reporter_;
  // The body writer.
  ThreadGroup threads_;
  bool finished_ = false;
  // Last, so that it is removed before anything it uses goes.
  std::optional<OnDoneGuard> abortOnEnd_;
};

}  // namespace ormelvik::service
