#include "platform/http/http_client.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii_case.hpp"
#include "core/try.hpp"
#include "platform/http/desktop_proxy.hpp"
#include "platform/http/early_answer.hpp"
#include "platform/http/header_text.hpp"
#include "platform/http/redirect_policy.hpp"
#include "platform/http/stall_watchdog.hpp"

namespace ormelvik {

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

namespace {

void EnsureCurlGlobalInit() {
  // curl_global_init is not thread-safe on every build; run it exactly once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "Post \"http://host/path\"": the prefix of every error of a request.
std::string ErrorPrefix(const std::string& method, const std::string& url) {
  std::string m = ToLowerAscii(method);
  if (m.empty()) m = "get";
  if (m.front() >= 'a' && m.front() <= 'z') m.front() = static_cast<char>(m.front() - 'a' + 'A');
  return m + " \"" + url + "\"";
}

// A message of curl's as the end of one of ours.
std::string CurlText(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return LowerFirst(std::move(s));
}

// "4 MiB", or "1000 bytes" for a size that is not whole MiB.
std::string SizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Whether one entry of a no_proxy list, blanks aside, is "*".
bool NamesEveryHost(std::string_view list) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const auto first = entry.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
    if (entry == "*") return true;
  }
  return false;
}

// Requests to this machine never go through a proxy, whatever the
// environment says; other hosts follow the usual proxy variables. curl
// takes "*" for every host only when it is the whole list, so a user's
// "*" cannot simply follow our loopback names.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      if (NamesEveryHost(v)) return "*";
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
  CURL* easy = nullptr;
  // Request body: either the caller's source or the in-memory text.
  const BodySource* source = nullptr;
  std::string_view text;
  std::int64_t length = 0;
  std::int64_t sent = 0;
  std::optional<Error> body_error;  // why the body could not be sent
  const BodySink* sink = nullptr;
  std::optional<Error> sink_error;  // why the answer's body was refused
  std::size_t max_body = 0;         // for an answer collected in memory
  HttpResponse response;

  RedirectWatch redirects;
  std::optional<Error> redirect_error;  // why a redirect was refused

  StallWatchdog watchdog{Clock::duration::zero(), Clock::duration::zero()};  // Do sets the limits
  bool answer_started = false;
  // What the peer had sent but curl had not read when the connection
  // closed before any answer was seen (see KeepUnreadAnswer).
  std::string unread;
};

// A connection that closes before any answer was seen may hold one that
// curl never read (see early_answer.hpp): keep it, so that it and not the
// failed send becomes the outcome.
int KeepUnreadAnswer(void* userdata, curl_socket_t fd) {
  auto* t = static_cast<Transfer*>(userdata);
  if (!t->answer_started && t->unread.empty()) t->unread = UnreadAnswerBytes(fd);
  return close(fd);
}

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
    // Waiting on the source (the page feeding the upload) is not a stall of
    // the connection.
    t->watchdog.Moved();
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
  if (t->response.body.size() + size * nmemb > t->max_body) {
    t->sink_error = Error("answer body is larger than " + SizeText(t->max_body));
    return 0;
  }
  t->response.body.append(data, size * nmemb);
  return size * nmemb;
}

size_t WriteHeader(char* data, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::string_view line(data, size * nitems);
  t->watchdog.Moved();
  t->answer_started = true;
  // A status line starts a new answer (interim 1xx, or a redirect that is
  // followed): keep only the headers and body of the last one.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->response.body.clear();
    t->redirects.location.reset();
    auto sp = line.find(' ');
    t->redirects.status =
        sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return size * nitems;
  }
  if (TrimHeaderText(line).empty()) {
    // The end of the headers, before curl follows a redirect: a refused one
    // aborts the transfer.
    char* current = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
    auto allowed = CheckRedirect(t->redirects, current ? current : "");
    if (allowed) return size * nitems;
    t->redirect_error = allowed.error();
    return 0;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string name(TrimHeaderText(line.substr(0, colon)));
    std::string value(TrimHeaderText(line.substr(colon + 1)));
    if (!t->redirects.location && EqualsIgnoreCase(name, "Location")) t->redirects.location = value;
    t->response.headers.emplace_back(std::move(name), std::move(value));
  }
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

// The headers of a request as curl takes them: the caller's, then ours to
// keep curl from adding its own Expect and Content-Type. The length is
// always ours to state.
Result<std::unique_ptr<curl_slist, SlistDeleter>> HeaderList(const HttpHeaders& given, bool has_body) {
  std::vector<std::string> lines;
  bool has_content_type = false, has_expect = false;
  for (const auto& [name, value] : given) {
    if (!ValidHeaderName(name)) return Fail("invalid header field name \"" + name + "\"");
    if (!ValidHeaderValue(value)) return Fail("invalid header field value for \"" + name + "\"");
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
    if (!next) return Fail("out of memory");
    // `next` heads the same list (curl appends in place): owned once.
    (void)headers.release();
    headers.reset(next);
  }
  return headers;
}

// The answer KeepUnreadAnswer kept, when it is whole. Its body goes where
// a body read by curl would: to the sink, or into memory within the bound.
std::optional<Result<HttpResponse>> KeptAnswer(Transfer& t) {
  auto answer = WholeAnswer(t.unread);
  if (!answer) return std::nullopt;
  std::string body = std::exchange(answer->body, {});
  t.response = std::move(*answer);
  if (!body.empty() && WriteBody(body.data(), 1, body.size(), &t) != body.size())
    return std::unexpected(t.sink_error ? *t.sink_error : (*t.ctx)->Err().value_or(Error::Canceled()));
  return std::move(t.response);
}

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options)
      : options_(std::move(options)), follow_(options_.followRedirects) {
    EnsureCurlGlobalInit();
  }

  void SetFollowRedirects(bool follow) override { follow_.store(follow); }

  Result<HttpResponse> Do(const ContextPtr& ctx, const HttpRequest& req) override {
    const std::string prefix = ErrorPrefix(req.method, req.url);
    auto fail = [&](const Error& cause) { return std::unexpected(Error::Wrap(prefix, cause)); };
    if (auto err = ctx->Err()) return fail(*err);

    Transfer t;
    t.ctx = &ctx;
    t.max_body = options_.maxBodyBytes;
    t.watchdog = StallWatchdog(options_.stallLimit, options_.answerLimit);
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
    t.easy = h;
    auto headers = HeaderList(req.headers, has_body);
    if (!headers) return fail(headers.error());

    std::array<char, CURL_ERROR_SIZE> errbuf{};
    const std::string no_proxy = NoProxyList();
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    // The desktop's proxy for this address; without one, curl still
    // follows the proxy variables of the environment. no_proxy applies to
    // both.
    const std::optional<std::string> proxy = DesktopProxyFor(req.url);
    if (proxy) curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
    std::unique_ptr<curl_slist, SlistDeleter> resolve;
    for (const auto& entry : options_.resolve) resolve.reset(curl_slist_append(resolve.release(), entry.c_str()));
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &WriteHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &KeepUnreadAnswer);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &t);
    const std::optional<Clock::duration> timeout = req.timeout ? req.timeout : options_.timeout;
    SetLimits(h, timeout);
    SetRedirects(h, t.redirects, req.url, follow_.load() && !req.noRedirects);
    if (auto st = SetMethodAndBody(h, t, req, has_body); !st) {
      if (auto err = ctx->Err()) return fail(*err);
      return fail(st.error());
    }

    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
      return fail(Error("cannot start the transfer"));
    auto result = Run(multi.get(), t, ctx);
    curl_multi_remove_handle(multi.get(), h);

    if (auto err = ctx->Err()) return fail(*err);
    if (!result) return fail(result.error());
    if (t.redirect_error) return fail(*t.redirect_error);
    if (t.body_error) return fail(*t.body_error);
    if (t.sink_error) return fail(*t.sink_error);
    if (*result == CURLE_SEND_ERROR) {
      if (auto kept = KeptAnswer(t)) {
        if (!*kept) return fail(kept->error());
        return std::move(**kept);
      }
    }
    long proxyStatus = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A proxy that wants a password answers a plain request itself, or
    // refuses the tunnel of an https one. Said as the proxy's, never as
    // the service's.
    if (proxyStatus == 407 || (status == 407 && *result == CURLE_OK))
      return fail(Error(proxy ? "the proxy " + ProxyForLog(*proxy) + " asks for a password (407)"
                              : std::string("the proxy asks for a password (407)")));
    if (*result != CURLE_OK) return fail(TransferError(h, *result, errbuf.data(), timeout));

    t.response.status = status;
    return std::move(t.response);
  }

 private:
  // Connect limit, whole-request limit, TCP keep-alive, trust. The stall
  // and answer limits are watched by Run.
  void SetLimits(CURL* h, const std::optional<Clock::duration>& timeout) const {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(options_.connectLimit));
    if (timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, Milliseconds(*timeout));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 15L);
    if (!options_.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.caFile.c_str());
  }

  static Status SetMethodAndBody(CURL* h, Transfer& t, const HttpRequest& req, bool has_body) {
    const std::string method = req.method.empty() ? std::string("GET") : req.method;
    if (!has_body) {
      if (method == "GET") curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      else if (method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      else curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      return Ok();
    }
    // POST with a read callback and a known size: curl sends exactly that
    // Content-Length and never switches to chunked encoding.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.length));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    // Up to 1 MiB per read and per send: at curl's default of 64 KiB, the
    // round of a read through the body pipe and a send for every 64 KiB
    // held a file upload at about 0.8 of curl's own tool on loopback.
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &SeekBody);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    // An empty body never calls the read callback: make sure the source
    // really is empty before announcing a length of 0.
    if (t.source && t.length == 0) {
      std::array<char, 1> probe{};
      auto extra = (*t.source)(probe);
      if (!extra) return std::unexpected(extra.error());
      if (*extra != 0) return Fail("body is longer than its Content-Length of 0 bytes");
    }
    return Ok();
  }

  // Drives the transfer until it ends, the context ends or it stalls. The
  // curl result, or why the loop gave up.
  Result<CURLcode> Run(CURLM* m, Transfer& t, const ContextPtr& ctx) const {
    // The hook only wakes the loop; the guard removes it (waiting for a
    // running call) before the multi handle goes away.
    OnDoneGuard wake(ctx, [m] { curl_multi_wakeup(m); });
    const int tick = t.watchdog.TickMs();
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) return Fail(CurlText(curl_multi_strerror(mc)));
      if (ctx->Done()) return CURLE_OK;  // Do reports the context's end
      if (running == 0) {
        CURLcode result = CURLE_OK;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &queued))
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        return result;
      }
      ORMELVIK_TRY(t.watchdog.Check(t.easy, t.length, t.answer_started));
      mc = curl_multi_poll(m, nullptr, 0, tick, nullptr);
      if (mc != CURLM_OK) return Fail(CurlText(curl_multi_strerror(mc)));
    }
  }

  Error TransferError(CURL* h, CURLcode code, const char* errbuf,
                      const std::optional<Clock::duration>& timeout) const {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    switch (code) {
      case CURLE_COULDNT_CONNECT:
        if (os_errno == ECONNREFUSED) return Error("connection refused");
        break;
      case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected = 0;
        curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
        if (connected == 0 && (!timeout || options_.connectLimit <= *timeout))
          return Error::TimedOut("could not connect within " + DurationText(options_.connectLimit));
        if (timeout) {
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout).count();
          return Error::TimedOut("client timeout of " + std::to_string(ms) + " ms exceeded");
        }
        break;
      }
      case CURLE_TOO_MANY_REDIRECTS:
        return Error("stopped after 10 redirects");
      default:
        break;
    }
    std::string text = (errbuf && *errbuf) ? errbuf : curl_easy_strerror(code);
    return Error(CurlText(text));
  }

  const HttpClientOptions options_;
  std::atomic<bool> follow_;
};

}  // namespace

std::shared_ptr<HttpClient> NewCurlHttpClient(HttpClientOptions options) {
  return std::make_shared<CurlHttpClient>(std::move(options));
}

std::string AnswerErrorText(std::string_view body, std::size_t max) {
  if (body.size() <= max) return std::string(body);
  std::size_t cut = max;
  // Back to the first byte of a character: never half a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return std::string(body.substr(0, cut)) + "…";
}

}  // namespace ormelvik
