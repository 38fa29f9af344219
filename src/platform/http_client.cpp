#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace ormelvik {

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  }
  return std::nullopt;
}

namespace {

void EnsureCurlGlobalInit() {
  // curl_global_init is not thread-safe on every build; run it exactly once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// "Post \"http://host/path\"": the prefix of every error of a request.
std::string ErrorPrefix(const std::string& method, const std::string& url) {
  std::string m;
  for (std::size_t i = 0; i < method.size(); ++i) {
    auto c = static_cast<unsigned char>(method[i]);
    m += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  if (m.empty()) m = "Get";
  return m + " \"" + url + "\"";
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Requests to this machine never go through a proxy, whatever the
// environment says; other hosts follow the usual proxy variables.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list += ',';
      list += v;
      break;
    }
  }
  return list;
}

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared by the callbacks of one transfer; lives on Do's stack.
struct Transfer {
  const ContextPtr* ctx = nullptr;
  // Request body: either the caller's source or the in-memory text.
  const BodySource* source = nullptr;
  std::string_view text;
  std::int64_t length = 0;
  std::int64_t sent = 0;
  std::optional<Error> body_error;  // why the body could not be sent
  const BodySink* sink = nullptr;
  std::optional<Error> sink_error;  // why the answer's body was refused
  HttpResponse response;
};

// Reads from the body's source into curl's buffer, never past the announced
// length. Once the length is reached, the source must be at its end: that is
// checked before the last bytes are handed over, so a source with extra bytes
// fails the request without the peer ever getting a complete body.
size_t ReadBody(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  if ((*t->ctx)->Done()) return CURL_READFUNC_ABORT;
  std::int64_t remaining = t->length - t->sent;
  std::size_t want = std::min<std::int64_t>(static_cast<std::int64_t>(size * nitems), remaining);
  if (want == 0) return 0;

  std::size_t got = 0;
  if (!t->source) {
    std::memcpy(buffer, t->text.data() + t->sent, want);
    got = want;
  } else {
    auto n = (*t->source)(std::span<char>(buffer, want));
    if (!n) {
      t->body_error = n.error();
      return CURL_READFUNC_ABORT;
    }
    if (*n > want) {
      t->body_error = Error("body source returned more bytes than asked for");
      return CURL_READFUNC_ABORT;
    }
    if (*n == 0) {
      t->body_error = Error("body ended after " + std::to_string(t->sent) + " of " +
                            std::to_string(t->length) + " bytes (Content-Length)");
      return CURL_READFUNC_ABORT;
    }
    got = *n;
    if (t->sent + static_cast<std::int64_t>(got) == t->length) {
      std::array<char, 1> probe{};
      auto extra = (*t->source)(probe);
      if (!extra) {
        t->body_error = extra.error();
        return CURL_READFUNC_ABORT;
      }
      if (*extra != 0) {
        t->body_error = Error("body is longer than its Content-Length of " +
                              std::to_string(t->length) + " bytes");
        return CURL_READFUNC_ABORT;
      }
    }
  }
  if ((*t->ctx)->Done()) return CURL_READFUNC_ABORT;
  t->sent += static_cast<std::int64_t>(got);
  return got;
}

// Only an in-memory body can be sent again (a 307/308 redirect).
int SeekBody(void* userdata, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(userdata);
  if (t->source || origin != SEEK_SET || offset < 0 || offset > t->length)
    return CURL_SEEKFUNC_CANTSEEK;
  t->sent = offset;
  return CURL_SEEKFUNC_OK;
}

size_t WriteBody(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  if ((*t->ctx)->Done()) return 0;  // aborts the transfer
  if (t->sink) {
    if (auto st = (*t->sink)(std::string_view(data, size * nmemb)); !st) {
      t->sink_error = st.error();
      return 0;
    }
    return size * nmemb;
  }
  t->response.body.append(data, size * nmemb);
  return size * nmemb;
}

size_t WriteHeader(char* data, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::string_view line(data, size * nitems);
  // A status line starts a new answer (interim 1xx, or a redirect that is
  // followed): keep only the headers and body of the last one.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->response.body.clear();
    return size * nitems;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0)
    t->response.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                     std::string(Trim(line.substr(colon + 1))));
  return size * nitems;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c >= 0x7f || c == ':') return false;
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(std::optional<Clock::duration> timeout) : timeout_(timeout) {
    EnsureCurlGlobalInit();
  }

  void SetFollowRedirects(bool follow) override { follow_.store(follow); }

  Result<HttpResponse> Do(const ContextPtr& ctx, const HttpRequest& req) override {
    const std::string prefix = ErrorPrefix(req.method, req.url);
    auto fail = [&](const Error& cause) { return std::unexpected(Error::Wrap(prefix, cause)); };
    if (auto err = ctx->Err()) return fail(*err);

    Transfer t;
    t.ctx = &ctx;
    if (req.responseSink) t.sink = &req.responseSink;
    bool has_body = false;
    if (req.body) {
      if (req.contentLength < 0) return fail(Error("negative Content-Length"));
      t.source = &req.body;
      t.length = req.contentLength;
      has_body = true;
    } else if (req.bodyText) {
      t.text = *req.bodyText;
      t.length = static_cast<std::int64_t>(t.text.size());
      has_body = true;
    }

    std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return fail(Error("cannot create a transfer"));
    CURL* h = easy.get();

    // Headers: the caller's, then ours to keep curl from adding its own
    // Expect and Content-Type. The length is always ours to state.
    std::vector<std::string> lines;
    bool has_content_type = false, has_expect = false;
    for (const auto& [name, value] : req.headers) {
      if (!ValidHeaderName(name)) return fail(Error("invalid header field name \"" + name + "\""));
      if (!ValidHeaderValue(value))
        return fail(Error("invalid header field value for \"" + name + "\""));
      if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding"))
        continue;
      if (EqualsIgnoreCase(name, "Content-Type")) has_content_type = true;
      if (EqualsIgnoreCase(name, "Expect")) has_expect = true;
      // "Name;" is curl's way to send a header with an empty value.
      lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    if (has_body && !has_content_type) lines.push_back("Content-Type:");
    if (has_body && !has_expect) lines.push_back("Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& line : lines) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (!next) return fail(Error("out of memory"));
      headers.release();
      headers.reset(next);
    }

    std::array<char, CURL_ERROR_SIZE> errbuf{};
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    const std::string no_proxy = NoProxyList();
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow_.load() ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &WriteHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (timeout_) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout_).count();
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(ms, 1)));
    }

    const std::string& method = req.method.empty() ? std::string("GET") : req.method;
    if (has_body) {
      // POST with a read callback and a known size: curl sends exactly that
      // Content-Length and never switches to chunked encoding.
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.length));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody);
      curl_easy_setopt(h, CURLOPT_READDATA, &t);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &SeekBody);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      // An empty body never calls the read callback: make sure the source
      // really is empty before announcing a length of 0.
      if (t.source && t.length == 0) {
        std::array<char, 1> probe{};
        auto extra = (*t.source)(probe);
        if (!extra) {
          if (auto err = ctx->Err()) return fail(*err);
          return fail(extra.error());
        }
        if (*extra != 0) return fail(Error("body is longer than its Content-Length of 0 bytes"));
      }
    } else if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
      return fail(Error("cannot start the transfer"));

    CURLcode result = CURLE_OK;
    std::optional<Error> loop_error;
    {
      // The hook only wakes the loop below; the guard removes it (waiting
      // for a running call) before the multi handle goes away.
      CURLM* m = multi.get();
      OnDoneGuard wake(ctx, [m] { curl_multi_wakeup(m); });
      for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(m, &running);
        if (mc != CURLM_OK) {
          loop_error = Error(LowerFirst(curl_multi_strerror(mc)));
          break;
        }
        if (ctx->Done()) break;
        if (running == 0) {
          int queued = 0;
          while (CURLMsg* msg = curl_multi_info_read(m, &queued))
            if (msg->msg == CURLMSG_DONE) result = msg->data.result;
          break;
        }
        mc = curl_multi_poll(m, nullptr, 0, 60000, nullptr);
        if (mc != CURLM_OK) {
          loop_error = Error(LowerFirst(curl_multi_strerror(mc)));
          break;
        }
      }
    }
    curl_multi_remove_handle(multi.get(), h);

    if (auto err = ctx->Err()) return fail(*err);
    if (loop_error) return fail(*loop_error);
    if (t.body_error) return fail(*t.body_error);
    if (t.sink_error) return fail(*t.sink_error);
    if (result != CURLE_OK) return fail(TransferError(h, result, errbuf.data()));

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = status;
    return std::move(t.response);
  }

 private:
  Error TransferError(CURL* h, CURLcode code, const char* errbuf) const {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    switch (code) {
      case CURLE_COULDNT_CONNECT:
        if (os_errno == ECONNREFUSED) return Error("connection refused");
        break;
      case CURLE_OPERATION_TIMEDOUT:
        if (timeout_) {
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout_).count();
          return Error("client timeout of " + std::to_string(ms) + " ms exceeded");
        }
        break;
      case CURLE_TOO_MANY_REDIRECTS:
        return Error("stopped after 10 redirects");
      default:
        break;
    }
    std::string text = (errbuf && *errbuf) ? errbuf : curl_easy_strerror(code);
    return Error(LowerFirst(text));
  }

  std::optional<Clock::duration> timeout_;
  std::atomic<bool> follow_{true};
};

}  // namespace

std::shared_ptr<HttpClient> NewCurlHttpClient(std::optional<Clock::duration> timeout) {
  return std::make_shared<CurlHttpClient>(timeout);
}

}  // namespace ormelvik
