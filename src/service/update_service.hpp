#pragma once
// Reads the update manifest and tells whether it offers a newer build of
// this client for this system. Never asks the user anything.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "dto/versions_db.hpp"
#include "platform/http/http_client.hpp"

namespace ormelvik::service {

// Bounds the manifest request from its start to the end of the body, as every
// request but the upload's body is bounded: a host that trickles or never
// answers ends the check with an error instead of keeping its thread for
// ever. The check runs beside the page's start-up, so nothing waits on it.
inline constexpr std::chrono::seconds kManifestTimeout{30};

class UpdateService {
 public:
  UpdateService(std::string url, std::string current, std::string arch, std::string os,
                Clock::duration timeout = kManifestTimeout, std::shared_ptr<HttpClient> client = nullptr);

  // The build to offer, nullopt when there is no newer version, or an error.
  // The answer's status is not looked at: any body that holds a manifest is
  // evaluated.
  Result<std::optional<dto::AppVersion>> CheckForUpdates(const ContextPtr& ctx);

 private:
  const std::string url_;
  const std::string current_;
  const std::string arch_;
  const std::string os_;
  const Clock::duration timeout_;
  const std::shared_ptr<HttpClient> client_;
};

}  // namespace ormelvik::service
