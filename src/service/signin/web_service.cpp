#include "service/signin/web_service.hpp"

#include <httplib.h>

#include <cstdio>

#include "platform/http/url.hpp"

namespace ormelvik::service {

namespace {

// These two lines go straight to standard output, not through the logger.
void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string WebRequest::Query(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return {};
}

WebService::WebService(std::shared_ptr<LoggerService> logger, BoundedHttpServer::Limits limits)
    : logger_(std::move(logger)),
      server_(std::string(kAddress), kPort, limits,
              [this](const ContextPtr& ctx, const httplib::Request& req, httplib::Response& res) {
                Dispatch(ctx, req, res);
              }) {}

void WebService::HandleFunc(std::string pattern, WebHandler handler) {
  std::lock_guard lk(routes_mu_);
  routes_[std::move(pattern)] = std::move(handler);
}

void WebService::ServeHTTP(const WebRequest& request, WebResponse& response) {
  WebHandler handler;
  {
    std::lock_guard lk(routes_mu_);
    if (auto it = routes_.find(request.path); it != routes_.end()) {
      handler = it->second;
    } else {
      std::size_t best = 0;
      for (const auto& [pattern, h] : routes_) {
        if (pattern.empty() || pattern.back() != '/') continue;
        if (request.path.starts_with(pattern) && pattern.size() > best) {
          best = pattern.size();
          handler = h;
        }
      }
    }
  }
  if (!handler) {
    response.status = 404;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "404 page not found\n";
    return;
  }
  handler(request, response);
}

void WebService::Dispatch(const ContextPtr& ctx, const httplib::Request& req, httplib::Response& res) {
  // The query read from the target as the browser sent it: the library's
  // own reading keeps only what follows the last "=" of a value.
  WebRequest request{req.method, req.path, ParseTargetQuery(req.target), ctx};
  WebResponse response;
  ServeHTTP(request, response);
  res.status = response.status;
  for (const auto& [k, v] : response.headers) res.set_header(k, v);
  if (!response.body.empty() || !response.contentType.empty())
    res.set_content(response.body, response.contentType.c_str());
}

WebService::Started WebService::Start(const ContextPtr& ctx) {
  logger_->Debug("Start HTTP server");
  auto errors = std::make_shared<ServerErrors>();
  LoopbackHttpServer::Observer observer{
      .starting = [logger = logger_] { logger->Info("Starting HTTP server..."); },
      .ended =
          [errors](const ContextPtr& runCtx, const Status& served) {
            if (served) {
              WriteLine("server closed\n");
              return;
            }
            WriteLine("error listening for server: " + served.error().Text() + "\n");
            // Waits for the sign-in to take it; gives up when the sign-in
            // has ended.
            (void)errors->Send(runCtx, served.error());
          },
  };
  auto instance = server_.Start(ctx, std::move(observer));
  return Started{std::move(instance), std::move(errors)};
}

bool WebService::WaitUntilListening(const std::shared_ptr<Instance>& instance, const ContextPtr& ctx,
                                    Clock::duration limit) {
  return server_.WaitUntilListening(instance, ctx, limit);
}

void WebService::Stop(const std::shared_ptr<Instance>& instance, const ContextPtr& ctx,
                      std::int64_t delayMs) {
  logger_->Debug("Stop HTTP server");
  server_.Stop(instance, ctx, std::chrono::milliseconds(delayMs));
}

}  // namespace ormelvik::service
