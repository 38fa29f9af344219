#pragma once
// A short text answer to a request of the page scheme, as the bridge's
// replies and the upload address's answers are: UTF-8 plain text, never
// cached, never sniffed as anything else.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace ormelvik::shell {

// Finishes `request` with `status` and `text`, and the header `name: value`
// besides when `name` is not empty. Main thread.
void AnswerWithText(WebKitURISchemeRequest* request, guint status, std::string_view text,
                    std::string_view name = {}, const std::string& value = {});

}  // namespace ormelvik::shell
