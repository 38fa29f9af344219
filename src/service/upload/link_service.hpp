#pragma once
// Link creation: sends the documents of a transfer as one multipart POST to
// "/api/link/new" of the current session's service, copying each upload
// stream into the body as the page fills it, with an exact Content-Length
// and "progress" events every 100 ms.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/shell.hpp"
#include "dto/records.hpp"
#include "platform/http/http_client.hpp"
#include "service/logger_service.hpp"
#include "service/session_service.hpp"
#include "service/upload/content_length.hpp"
#include "service/upload/file_provider.hpp"
#include "service/upload/link_creator.hpp"

namespace ormelvik::service {

class LinkService : public LinkCreator {
 public:
  LinkService(std::shared_ptr<HTTPClientProvider> clientProvider,
              std::shared_ptr<FileProvider> fileProvider, std::shared_ptr<SessionService> sessions,
              std::shared_ptr<LoggerService> logger);

  // Runs on the caller's thread until the service has answered (or the
  // creation failed or was cancelled through ctx.ctx); every task it starts
  // has ended when it returns. "progress" goes to ctx.shell when there is one.
  Result<dto::CreatedLinkResponse> CreateLink(const ShellContext& ctx,
                                              const dto::CreateLink& link) override;

 private:
  std::shared_ptr<HTTPClientProvider> clientProvider_;
  std::shared_ptr<FileProvider> fileProvider_;
  std::shared_ptr<SessionService> sessions_;
  std::shared_ptr<LoggerService> logger_;
};

}  // namespace ormelvik::service
