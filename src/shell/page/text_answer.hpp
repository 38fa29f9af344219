#pragma once
// A text answer to a request of the page scheme, as the bridge's replies,
// the upload address's answers and the event stream are: UTF-8 plain text,
// never cached, never sniffed as anything else.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace ormelvik::shell {

// Finishes `request` with `status` and `text`, and the header `name: value`
// besides when `name` is not empty. Main thread.
void AnswerWithText(WebKitURISchemeRequest* request, guint status, std::string_view text,
                    std::string_view name = {}, const std::string& value = {});

// The same with a body that `body` yields, `length` bytes (-1: not known in
// advance, the answer lasts until the stream ends). Main thread.
void AnswerWithTextStream(WebKitURISchemeRequest* request, guint status, GInputStream* body, gint64 length,
                          std::string_view name = {}, const std::string& value = {});

}  // namespace ormelvik::shell
