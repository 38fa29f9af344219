#include "shell/files/upload_receiver.hpp"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/multipart/multipart_file_reader.hpp"
#include "service/upload/upload_body.hpp"
#include "service/upload/upload_body_feed.hpp"
#include "shell/main_thread.hpp"
#include "shell/page/page_request.hpp"
#include "shell/page/page_scheme.hpp"
#include "shell/page/text_answer.hpp"

namespace ormelvik::shell {

namespace {

// One read of the body: the web view's stream hands a file over in pieces
// of up to this size, and each piece waits for the link request to take it.
constexpr std::size_t kReadSize = 1 << 20;

// More files than a page posts in one body; an address naming more is not
// one it made.
constexpr std::size_t kMaxFilesPerBody = 1024;

struct Target {
  std::string transfer;
  std::vector<std::string> keys;
  std::vector<std::int64_t> sizes;
};

std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t comma = s.find(',');
    out.push_back(s.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

// "/upload/<transfer>/<key>[,<key>...]" with the query
// "size=<bytes>[,<bytes>...]": the files of the body's parts in order.
std::optional<Target> ParseTarget(std::string_view path, std::string_view uri) {
  if (!path.starts_with(kUploadPathPrefix)) return std::nullopt;
  path.remove_prefix(kUploadPathPrefix.size());
  std::size_t slash = path.find('/');
  if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
  std::string_view keys = path.substr(slash + 1);
  if (keys.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t q = uri.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = uri.substr(q + 1);
  query = query.substr(0, query.find('#'));
  if (!query.starts_with("size=")) return std::nullopt;
  query.remove_prefix(5);
  Target t{std::string(path.substr(0, slash)), {}, {}};
  auto keyList = SplitCommas(keys);
  auto sizeList = SplitCommas(query);
  if (keyList.size() != sizeList.size() || keyList.size() > kMaxFilesPerBody) return std::nullopt;
  for (std::size_t i = 0; i < keyList.size(); ++i) {
    if (keyList[i].empty()) return std::nullopt;
    std::int64_t size = 0;
    std::string_view n = sizeList[i];
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), size);
    if (n.empty() || ec != std::errc() || end != n.data() + n.size() || size < 0) return std::nullopt;
    if (std::find(keyList.begin(), keyList.begin() + static_cast<std::ptrdiff_t>(i), keyList[i]) !=
        keyList.begin() + static_cast<std::ptrdiff_t>(i))
      return std::nullopt;
    t.keys.emplace_back(keyList[i]);
    t.sizes.push_back(size);
  }
  return t;
}

// `key`, when given, names the file whose stream the answer's error ended.
void Finish(WebKitURISchemeRequest* request, int status, const std::string& text,
            const std::string& key = {}) {
  AnswerWithText(request, static_cast<guint>(status), text,
                 key.empty() ? std::string_view() : kUploadFileHeader, key);
}

// The checks of what the request shows before its body is asked for.
Status FromThePage(WebKitURISchemeRequest* request) {
  if (!ComesFromThePage(request)) return Fail("upload bodies come from the application page only");
  return Ok();
}

Status Posted(WebKitURISchemeRequest* request) {
  if (!HasMethod(request, "POST")) return Fail("upload bodies are sent with POST");
  return Ok();
}

Result<Target> TargetOf(WebKitURISchemeRequest* request) {
  auto target =
      ParseTarget(webkit_uri_scheme_request_get_path(request), webkit_uri_scheme_request_get_uri(request));
  if (!target) return Fail("no such upload address");
  return std::move(*target);
}

Result<std::string> FormBoundaryOf(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  auto boundary = type ? FormDataBoundary(type) : std::nullopt;
  if (!boundary) return Fail("an upload body is a multipart/form-data form");
  return std::move(*boundary);
}

struct Checked {
  Target target;
  std::string boundary;
};

// Runs the checks in order and answers a request that fails one with the
// check's status; nothing has been touched then.
std::optional<Checked> CheckOrRefuse(WebKitURISchemeRequest* request) {
  const auto refuse = [request](int status, const Error& why) {
    Finish(request, status, why.Text());
    return std::nullopt;
  };
  if (auto s = FromThePage(request); !s) return refuse(403, s.error());
  if (auto s = Posted(request); !s) return refuse(405, s.error());
  auto target = TargetOf(request);
  if (!target) return refuse(404, target.error());
  auto boundary = FormBoundaryOf(request);
  if (!boundary) return refuse(415, boundary.error());
  return Checked{std::move(*target), std::move(*boundary)};
}

}  // namespace

// Made, answered and dropped on the main thread: its WebKit objects are
// released there. Its thread reads and closes the body.
struct UploadReceiver::Reading {
  // Takes the references to `stream`; takes one of its own on `request`.
  Reading(WebKitURISchemeRequest* request, GInputStream* stream,
          std::vector<std::shared_ptr<service::UploadBody>> bodies, std::string boundary,
          std::vector<std::int64_t> sizes)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        stream(stream),
        bodies(std::move(bodies)),
        boundary(std::move(boundary)),
        sizes(std::move(sizes)) {}
  ~Reading() {
    g_object_unref(cancel);
    if (stream) g_object_unref(stream);
    g_object_unref(request);
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  WebKitURISchemeRequest* request;
  GInputStream* stream;  // the body; closed by the thread as soon as it is read
  GCancellable* cancel = g_cancellable_new();
  std::vector<std::shared_ptr<service::UploadBody>> bodies;  // one per part, in order
  std::string boundary;
  std::vector<std::int64_t> sizes;
};

UploadReceiver::UploadReceiver(std::shared_ptr<service::UploadBodies> bodies)
    : bodies_(std::move(bodies)) {}

UploadReceiver::~UploadReceiver() { Close(Error("the window was closed")); }

void UploadReceiver::Close(const Error& why) {
  closed_ = true;
  StopAll(why);
  // Each read ends now: its body's read is cancelled and its streams'
  // writes fail; what is left is the answer, posted to the main thread.
  readers_.Join();
}

void UploadReceiver::StopAll(const Error& why) {
  std::set<std::shared_ptr<Reading>> reading;
  {
    std::lock_guard lk(registry_->mu);
    reading = registry_->reading;
  }
  for (const auto& r : reading) {
    g_cancellable_cancel(r->cancel);
    for (const auto& body : r->bodies) body->Stop(why);
  }
}

void UploadReceiver::Answer(WebKitURISchemeRequest* request) {
  if (closed_) return Finish(request, 503, "the window was closed");
  auto checked = CheckOrRefuse(request);
  if (!checked) return;
  const Target& target = checked->target;
  std::vector<std::shared_ptr<service::UploadBody>> bodies;
  bodies.reserve(target.keys.size());
  // Every file of the body, or none: the page may then send them otherwise.
  const auto releaseAll = [&] {
    for (const auto& b : bodies) b->Release();
  };
  for (const auto& key : target.keys) {
    auto body = bodies_->OpenBody(target.transfer, key);
    if (!body) {
      releaseAll();
      return Finish(request, 409, body.error().Text());
    }
    bodies.push_back(std::move(*body));
  }
  // Only now, for a request that passed every check above.
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) {
    releaseAll();
    return Finish(request, 400, "the upload request has no body");
  }
  auto reading = std::make_shared<Reading>(request, stream, std::move(bodies), std::move(checked->boundary),
                                           std::move(checked->target.sizes));
  {
    std::lock_guard lk(registry_->mu);
    registry_->reading.insert(reading);
  }
  try {
    readers_.Spawn([reading, registry = registry_]() mutable {
      // What a debugger, and a test, knows the thread by.
      pthread_setname_np(pthread_self(), std::string(kUploadReaderThreadName).c_str());
      std::vector<char> buffer(kReadSize);
      auto read = [&](std::span<char> into) -> Result<std::size_t> {
        g_autoptr(GError) error = nullptr;
        gssize n = g_input_stream_read(reading->stream, into.data(), into.size(), reading->cancel, &error);
        if (n < 0) return Fail(error ? error->message : "the body could not be read");
        return static_cast<std::size_t>(n);
      };
      std::size_t failedAt = 0;
      Status s = service::FeedUploadBodies(reading->bodies, read, reading->boundary, reading->sizes, buffer,
                                           failedAt);
      // The web view's stream holds the files open until it is closed.
      g_input_stream_close(reading->stream, nullptr, nullptr);
      {
        std::lock_guard lk(registry->mu);
        registry->reading.erase(reading);
      }
      std::string failedKey = s ? std::string() : reading->bodies[failedAt]->Key();
      // The last hold on the request goes with the answer, on the main thread.
      RunOnMainThread([reading = std::move(reading), s, failedKey = std::move(failedKey)] {
        if (s) {
          Finish(reading->request, 200, "sent");
        } else {
          Finish(reading->request, s.error().IsFileUnreadable() ? 422 : 500, s.error().Text(), failedKey);
        }
      });
    });
  } catch (const std::system_error& e) {
    {
      std::lock_guard lk(registry_->mu);
      registry_->reading.erase(reading);
    }
    for (const auto& b : reading->bodies) b->Release();
    Finish(request, 503, std::string("cannot read the upload body: ") + e.what());
  }
}

}  // namespace ormelvik::shell
