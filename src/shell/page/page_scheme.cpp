#include "shell/page/page_scheme.hpp"

#include <memory>

#include "core/bridge/bridge_script.hpp"
#include "platform/glib_owned.hpp"
#include "shell/files/upload_receiver.hpp"
#include "shell/page/page_bridge.hpp"
#include "shell/page/page_events.hpp"

namespace ormelvik::shell {

namespace {

struct PageSource {
  EmbeddedTree tree;
  std::string root;                         // prefix of every served path, "" or ending in "/"
  std::shared_ptr<UploadReceiver> uploads;  // none: uploads are refused
};

void Answer(WebKitURISchemeRequest* request, gpointer data) {
  auto* source = &GlibOwned<PageSource>::Of(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == kBridgePath) return AnswerBridgeCall(request);
  if (path == kEventsPath) return AnswerEventStream(request);
  // Never a page file, and no request's body is asked for but there.
  if (path.starts_with(kUploadPathPrefix)) {
    if (source->uploads) return source->uploads->Answer(request);
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "no uploads here");
    return webkit_uri_scheme_request_finish_error(request, error);
  }
  if (path.empty() || path.back() == '/') path += "index.html";
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  // Only the page's own host; "..", "." and the like name no file in the
  // tree, so they fall out below.
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  auto file = IsPageUri(uri) ? FindEmbedded(source->tree, source->root + path) : std::nullopt;
  if (!file) {
    g_autoptr(GError) error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The bytes live in the executable for its whole life: no copy.
  g_autoptr(GInputStream) stream =
      g_memory_input_stream_new_from_data(file->data(), static_cast<gssize>(file->size()), nullptr);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size()));
  std::string type = ContentTypeFor(path);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kPageContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

std::string PageRoot(EmbeddedTree tree) {
  std::optional<std::string_view> best;
  for (const auto& f : tree) {
    std::string_view p = f.path;
    if (p != "index.html" && !p.ends_with("/index.html")) continue;
    if (!best || p.size() < best->size()) best = p;
  }
  if (!best) return "";
  return std::string(best->substr(0, best->size() - std::string_view("index.html").size()));
}

std::shared_ptr<UploadReceiver> RegisterPageScheme(WebKitWebContext* context, EmbeddedTree page,
                                                   std::shared_ptr<service::UploadBodies> uploads) {
  gpointer source = GlibOwned<PageSource>::New(
      page, PageRoot(page), uploads ? std::make_shared<UploadReceiver>(std::move(uploads)) : nullptr);
  std::shared_ptr<UploadReceiver> receiver = GlibOwned<PageSource>::Of(source).uploads;
  std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), Answer, source,
                                         GlibOwned<PageSource>::Free);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return receiver;
}

}  // namespace ormelvik::shell
