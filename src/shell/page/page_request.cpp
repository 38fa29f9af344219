#include "shell/page/page_request.hpp"

#include "core/page_origin.hpp"

namespace ormelvik::shell {

bool ComesFromThePage(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const gchar* shown = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!shown || !IsPageUri(shown)) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return !origin || std::string_view(origin) == kPageOrigin;
}

bool HasMethod(WebKitURISchemeRequest* request, std::string_view method) {
  const gchar* given = webkit_uri_scheme_request_get_http_method(request);
  return std::string_view(given ? given : "GET") == method;
}

}  // namespace ormelvik::shell
