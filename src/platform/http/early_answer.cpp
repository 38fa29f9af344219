#include "platform/http/early_answer.hpp"

#include <sys/socket.h>

#include <charconv>
#include <system_error>

#include "platform/http/header_text.hpp"

namespace ormelvik {

std::string UnreadAnswerBytes(int fd) {
  std::string unread;
  char buf[4096];
  while (unread.size() < kMaxEarlyAnswer) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    unread.append(buf, static_cast<std::size_t>(n));
  }
  return unread;
}

std::optional<HttpResponse> WholeAnswer(std::string_view bytes) {
  const auto head_end = bytes.find("\r\n\r\n");
  if (!bytes.starts_with("HTTP/1.") || head_end == std::string_view::npos) return std::nullopt;
  std::string_view head = bytes.substr(0, head_end);
  const auto line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos || status_line.size() < space + 4) return std::nullopt;
  // Three digits, then the reason phrase or nothing: "4130" is no 413.
  if (status_line.size() > space + 4 && status_line[space + 4] != ' ') return std::nullopt;
  HttpResponse answer;
  const char* code = status_line.data() + space + 1;
  if (std::from_chars(code, code + 3, answer.status).ptr != code + 3 || answer.status < 200)
    return std::nullopt;
  for (auto at = line_end; at != std::string_view::npos && at < head.size();) {
    const auto next = head.find("\r\n", at + 2);
    std::string_view line = head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
    const auto colon = line.find(':');
    const std::string_view name =
        colon == std::string_view::npos ? std::string_view() : TrimHeaderText(line.substr(0, colon));
    if (!name.empty())
      answer.headers.emplace_back(std::string(name), std::string(TrimHeaderText(line.substr(colon + 1))));
    at = next;
  }
  auto length_text = answer.Header("Content-Length");
  if (!length_text || answer.Header("Transfer-Encoding")) return std::nullopt;
  // The whole value is the number: "1x" is no length of 1.
  std::size_t length = 0;
  const char* const length_end = length_text->data() + length_text->size();
  const auto read = std::from_chars(length_text->data(), length_end, length);
  if (read.ec != std::errc() || read.ptr != length_end) return std::nullopt;
  std::string_view body = bytes.substr(head_end + 4);
  if (body.size() < length) return std::nullopt;
  answer.body = std::string(body.substr(0, length));
  return answer;
}

}  // namespace ormelvik
