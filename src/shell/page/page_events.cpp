#include "shell/page/page_events.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "core/bridge/bridge_script.hpp"
#include "platform/glib_owned.hpp"
#include "shell/page/page_request.hpp"
#include "shell/page/text_answer.hpp"

namespace ormelvik::shell {

namespace {

constexpr char kStreamData[] = "ormelvik-page-events";

// The view's stream: our end of a socket pair whose other end the web view
// reads as the answer's body. Written without blocking: what the socket
// cannot take yet waits in `lines` until it can.
struct EventStream {
  EventStream() = default;
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream() { Close(); }

  // The document that read the stream went, or another one asks: what was
  // not written was for the document that went.
  void Close() {
    if (writable) g_source_remove(writable);
    writable = 0;
    if (fd >= 0) close(fd);
    fd = -1;
    lines.clear();
    sent = 0;
  }

  int fd = -1;         // -1: no document listens
  guint writable = 0;  // waits until `fd` takes more
  std::deque<std::string> lines;
  std::size_t sent = 0;  // bytes of lines.front() written
};

EventStream* StreamOf(WebKitWebView* view) {
  gpointer data = view ? g_object_get_data(G_OBJECT(view), kStreamData) : nullptr;
  return data ? &GlibOwned<EventStream>::Of(data) : nullptr;
}

gboolean OnWritable(gint, GIOCondition, gpointer view);

// Writes what the socket takes; then waits until it takes more.
void Flush(WebKitWebView* view, EventStream& stream) {
  while (stream.fd >= 0 && !stream.lines.empty()) {
    const std::string& line = stream.lines.front();
    ssize_t n =
        send(stream.fd, line.data() + stream.sent, line.size() - stream.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!stream.writable) stream.writable = g_unix_fd_add(stream.fd, G_IO_OUT, OnWritable, view);
      return;
    }
    // The web view let go of its end: that document is gone.
    if (n < 0) return stream.Close();
    stream.sent += static_cast<std::size_t>(n);
    if (stream.sent == line.size()) {
      stream.lines.pop_front();
      stream.sent = 0;
    }
  }
}

gboolean OnWritable(gint, GIOCondition, gpointer view) {
  EventStream* stream = StreamOf(WEBKIT_WEB_VIEW(view));
  stream->writable = 0;
  Flush(WEBKIT_WEB_VIEW(view), *stream);
  return G_SOURCE_REMOVE;
}

// Why the request is not our page asking for its events, if it is not.
std::optional<std::pair<guint, std::string>> Refusal(WebKitURISchemeRequest* request) {
  if (!ComesFromThePage(request))
    return std::pair<guint, std::string>{403, "the events are for the application page only"};
  if (std::string_view(webkit_uri_scheme_request_get_uri(request)) != kEventsUrl)
    return std::pair<guint, std::string>{404, "no such event address"};
  if (!HasMethod(request, "GET")) return std::pair<guint, std::string>{405, "the events are read with GET"};
  return std::nullopt;
}

}  // namespace

void InstallPageEvents(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), kStreamData, GlibOwned<EventStream>::New(),
                         GlibOwned<EventStream>::Free);
}

void AnswerEventStream(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  EventStream* stream = StreamOf(view);
  if (!stream) return AnswerWithText(request, 404, "no events for this view");
  if (auto refused = Refusal(request)) return AnswerWithText(request, refused->first, refused->second);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return AnswerWithText(request, 500, "the event stream could not be opened");
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  stream->Close();
  stream->fd = ends[0];
  // A first line, empty, so that the answer starts at once: the page's
  // request is answered with the first bytes.
  stream->lines.emplace_back("\n");
  g_autoptr(GInputStream) body = g_unix_input_stream_new(ends[1], TRUE);
  AnswerWithTextStream(request, 200, body, -1);
  Flush(view, *stream);
}

void SendPageEvent(WebKitWebView* view, std::string line) {
  EventStream* stream = StreamOf(view);
  if (!stream || stream->fd < 0) return;
  stream->lines.push_back(std::move(line));
  if (!stream->writable) Flush(view, *stream);
}

}  // namespace ormelvik::shell
