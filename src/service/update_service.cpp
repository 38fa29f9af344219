#include "service/update_service.hpp"

#include <string_view>
#include <utility>

#include "core/json_mapping.hpp"
#include "core/try.hpp"
#include "platform/external_url.hpp"
#include "platform/http/url.hpp"
#include "platform/semver.hpp"

namespace ormelvik::service {

namespace {

// The address is handed to the desktop's URL opener: only web pages, never
// a local file, a script or another program's scheme, and only what the
// opener lets through (else the user would agree to a download that never
// opens).
bool IsWebUrl(std::string_view url) {
  auto u = ParseUrl(url);
  return u && (u->scheme == "http" || u->scheme == "https") && IsExternalUrl(url);
}

}  // namespace

UpdateService::UpdateService(std::string url, std::string current, std::string arch, std::string os,
                             Clock::duration timeout, std::shared_ptr<HttpClient> client)
    : url_(std::move(url)),
      current_(std::move(current)),
      arch_(std::move(arch)),
      os_(std::move(os)),
      timeout_(timeout),
      client_(client ? std::move(client) : NewCurlHttpClient()) {}

Result<std::optional<dto::AppVersion>> UpdateService::CheckForUpdates(const ContextPtr& ctx) {
  auto [limited, cancel] = Context::WithTimeout(ctx, timeout_);
  struct Release {
    CancelFunc fn;
    ~Release() { fn(); }
  } release{cancel};

  HttpRequest req;
  req.method = "GET";
  req.url = url_;
  auto res = client_->Do(limited, req);
  ORMELVIK_TRY(res);

  auto db = json::Decode<dto::VersionsDB>(res->body);
  ORMELVIK_TRY(db);
  const dto::WidgetApp& widget = db->Apps.Widget;

  auto latest = SemVer::Parse(widget.Latest);
  if (!latest) return Fail("invalid latest version");
  auto current = SemVer::Parse(current_);
  if (!current) return Fail("invalid current version");
  if (Compare(*current, *latest) >= 0) return std::optional<dto::AppVersion>();

  for (const auto& v : widget.Versions) {
    if (v.Version != widget.Latest || v.Arch != arch_ || v.Os != os_) continue;
    if (!IsWebUrl(v.DownloadURL)) return Fail("download url is not an http or https url");
    // The user is about to fetch and install a program from there: a page
    // sent in clear could be swapped on the way.
    ORMELVIK_TRY(RequireSecureUrl(v.DownloadURL, "download url"));
    return std::optional(v);
  }
  return Fail("unable to find the latest version for arch and os");
}

}  // namespace ormelvik::service
