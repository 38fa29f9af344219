#include "shell/page/text_answer.hpp"

namespace ormelvik::shell {

void AnswerWithTextStream(WebKitURISchemeRequest* request, guint status, GInputStream* body, gint64 length,
                          std::string_view name, const std::string& value) {
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (!name.empty()) soup_message_headers_append(headers, std::string(name).c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void AnswerWithText(WebKitURISchemeRequest* request, guint status, std::string_view text,
                    std::string_view name, const std::string& value) {
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  AnswerWithTextStream(request, status, stream, static_cast<gint64>(text.size()), name, value);
}

}  // namespace ormelvik::shell
