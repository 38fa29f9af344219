#include "service/update_service.hpp"

#include <cctype>
#include <string_view>
#include <utility>

#include "core/json_mapping.hpp"
#include "platform/semver.hpp"

namespace ormelvik::service {

namespace {

bool StartsWithFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The address is handed to the desktop's URL opener: only web pages, never
// a local file, a script or another program's scheme.
bool IsWebUrl(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"})
    if (StartsWithFold(url, scheme) && url.size() > scheme.size()) return true;
  return false;
}

}  // namespace

UpdateService::UpdateService(std::string url, std::string current, std::string arch,
                             std::string os, Clock::duration timeout,
                             std::shared_ptr<HttpClient> client)
    : url_(std::move(url)),
      current_(std::move(current)),
      arch_(std::move(arch)),
      os_(std::move(os)),
      timeout_(timeout),
      client_(client ? std::move(client) : NewCurlHttpClient()) {}

Result<std::optional<dto::AppVersion>> UpdateService::CheckForUpdates(const ContextPtr& ctx) {
  auto [limited, cancel] = Context::WithTimeout(ctx ? ctx : Context::Background(), timeout_);
  struct Release {
    CancelFunc fn;
    ~Release() { fn(); }
  } release{cancel};

  HttpRequest req;
  req.method = "GET";
  req.url = url_;
  auto res = client_->Do(limited, req);
  if (!res) return Fail(res.error());

  auto db = json::Decode<dto::VersionsDB>(res->body);
  if (!db) return Fail(db.error());
  const dto::WidgetApp& widget = db->Apps.Widget;

  auto latest = SemVer::Parse(widget.Latest);
  if (!latest) return Fail("invalid latest version");
  auto current = SemVer::Parse(current_);
  if (!current) return Fail("invalid current version");
  if (Compare(*current, *latest) >= 0) return std::optional<dto::AppVersion>();

  for (const auto& v : widget.Versions) {
    if (v.Version != widget.Latest || v.Arch != arch_ || v.Os != os_) continue;
    if (!IsWebUrl(v.DownloadURL)) return Fail("download url is not an http or https url");
    return std::optional(v);
  }
  return Fail("unable to find the latest version for arch and os");
}

}  // namespace ormelvik::service
