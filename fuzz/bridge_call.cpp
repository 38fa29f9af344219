// The page bridge: reading a call, the checks on the page's address, and
// which addresses leave the program.
//
// For any input, read as a bridge message, as a page address and as an
// address the page asks to open:
// - a call that ParseCall takes, written back as JSON, reads back the same;
// - a call that names a bound method (here methods taking records, texts,
//   numbers and flags, echoing what they read) answers with text the page
//   can read: "r" and one JSON value that is the record as read, or "e" and
//   an error;
// - IsPageUri holds only for addresses that GLib's URI parser, where it
//   reads them, reads as scheme "ormelvik", host "app", no user, no port;
// - IsExternalUrl holds only for addresses whose scheme, as GIO picks the
//   handler by it, is http, https or mailto, and whose web addresses name a
//   host wherever GLib's strict URI parser reads them.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/bridge/bridge_call.hpp"
#include "core/bridge/bridge_dispatcher.hpp"
#include "core/bridge/bridge_script.hpp"
#include "core/json_mapping.hpp"
#include "core/page_origin.hpp"
#include "dto/records.hpp"
#include "fuzz_check.hpp"
#include "model/records.hpp"
#include "platform/external_url.hpp"

namespace {

using namespace ormelvik;

const BridgeDispatcher& Dispatcher() {
  static const auto* d = [] {
    auto* d = new BridgeDispatcher();
    d->BindFunction("t.CreateLink", [](dto::CreateLink v) { return v; });
    d->BindFunction("t.LoginOptions", [](const dto::LoginOptions& v) { return v; });
    d->BindFunction("t.UserConfig", [](model::UserConfig v) { return v; });
    d->BindFunction("t.Text", [](std::string v) { return v; });
    d->BindFunction("t.Number", [](std::int64_t v) { return v; });
    d->BindFunction("t.Flag", [](bool v) { return v; });
    d->BindFunction("t.Two", [](std::string a, std::int64_t b) { return a + std::to_string(b); });
    d->BindFunction("t.None", [] { return Status(); });
    return d;
  }();
  return *d;
}

void CheckCall(std::string_view text) {
  auto call = ParseCall(text);
  if (!call) return;
  const std::string rewritten = json::Dump(nlohmann::json::array({call->path, call->args}));
  auto again = ParseCall(rewritten);
  FUZZ_CHECK(again && again->path == call->path && again->args == call->args,
             "call changed when written back: " + fuzz::Quoted(rewritten));

  auto result = Dispatcher().CallParsed(call->path, call->args);
  const std::string reply = result ? ResolveReply(*result) : RejectReply(result.error().Text());
  FUZZ_CHECK(!reply.empty() && (reply[0] == 'r' || reply[0] == 'e'), "reply without its kind");
  if (reply[0] == 'e') return;
  auto value = nlohmann::json::parse(reply.substr(1), nullptr, false);
  FUZZ_CHECK(!value.is_discarded(), "reply the page cannot read: " + fuzz::Quoted(reply));
}

struct UriParts {
  std::string scheme, host, userinfo;
  int port = -1;
};

// GLib's strict reading (RFC 3986), escapes left as they are.
std::optional<UriParts> ReadWithGLib(const std::string& text) {
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  auto str = [](const char* s) { return std::string(s ? s : ""); };
  UriParts p{str(g_uri_get_scheme(uri)), str(g_uri_get_host(uri)), str(g_uri_get_userinfo(uri)),
             g_uri_get_port(uri)};
  g_uri_unref(uri);
  return p;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Addresses reach these checks as UTF-8: from the page's script, from JSON
// and from WebKit.
bool IsText(const std::string& text) {
  return text.find('\0') == std::string::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

void CheckPageUri(const std::string& text) {
  if (!IsText(text) || !IsPageUri(text)) return;
  auto parts = ReadWithGLib(text);
  if (!parts) return;
  FUZZ_CHECK(Lower(parts->scheme) == kPageScheme && parts->host == "app" && parts->userinfo.empty() &&
                 parts->port == -1,
             "IsPageUri took " + fuzz::Quoted(text) + ", which names scheme " + parts->scheme + ", host " +
                 fuzz::Quoted(parts->host));
}

void CheckExternalURL(const std::string& text) {
  if (!IsText(text) || !IsExternalUrl(text)) return;
  gchar* raw = g_uri_parse_scheme(text.c_str());
  const std::string scheme = Lower(raw ? raw : "");
  g_free(raw);
  FUZZ_CHECK(scheme == "http" || scheme == "https" || scheme == "mailto",
             "IsExternalUrl took " + fuzz::Quoted(text) + ", whose handler is chosen by scheme " +
                 fuzz::Quoted(scheme));
  if (scheme == "mailto") return;
  // GIO itself reads only the scheme; what GLib's strict reading refuses
  // (a stray "[" in a fragment, say) is the browser's to judge. What it
  // reads must name a host.
  auto parts = ReadWithGLib(text);
  if (parts)
    FUZZ_CHECK(!parts->host.empty(),
               "IsExternalUrl took a web address without host: " + fuzz::Quoted(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckCall(text);
  CheckPageUri(text);
  CheckExternalURL(text);
  return 0;
}
