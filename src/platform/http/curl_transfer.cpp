#include "platform/http/curl_transfer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/ascii_case.hpp"
#include "core/try.hpp"
#include "platform/http/desktop_proxy.hpp"
#include "platform/http/early_answer.hpp"
#include "platform/http/header_text.hpp"

namespace ormelvik {

void EnsureCurlGlobalInit() {
  // curl_global_init is not thread-safe on every build; run it exactly once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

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

}  // namespace

CurlTransfer::CurlTransfer(const ContextPtr& ctx, const HttpClientOptions& options)
    : ctx_(ctx), options_(options), watchdog_(options.stallLimit, options.answerLimit) {}

Status CurlTransfer::Prepare(const HttpRequest& req, bool followRedirects) {
  if (req.responseSink) sink_ = &req.responseSink;
  if (req.body) {
    if (req.contentLength < 0) return Fail("negative Content-Length");
    source_ = &req.body;
    length_ = req.contentLength;
    has_body_ = true;
  } else if (req.bodyText) {
    text_ = *req.bodyText;
    length_ = static_cast<std::int64_t>(text_.size());
    has_body_ = true;
  }
  easy_.reset(curl_easy_init());
  multi_.reset(curl_multi_init());
  if (!easy_ || !multi_) return Fail("cannot create a transfer");
  auto headers = HeaderList(req.headers, has_body_);
  ORMELVIK_TRY(headers);
  headers_ = std::move(*headers);

  SetConnection(req);
  timeout_ = req.timeout ? req.timeout : options_.timeout;
  SetLimits();
  SetRedirects(easy_.get(), redirects_, req.url, followRedirects && !req.noRedirects);
  if (auto st = SetMethodAndBody(req); !st) {
    if (auto err = ctx_->Err()) return std::unexpected(*err);
    return st;
  }
  return Ok();
}

// Address, proxy, names, headers and the callbacks that read the answer.
void CurlTransfer::SetConnection(const HttpRequest& req) {
  CURL* h = easy_.get();
  no_proxy_ = NoProxyList();
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_.data());
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy_.c_str());
  // The desktop's proxy for this address; without one, curl still
  // follows the proxy variables of the environment. no_proxy applies to
  // both.
  proxy_ = DesktopProxyFor(req.url);
  if (proxy_) curl_easy_setopt(h, CURLOPT_PROXY, proxy_->c_str());
  for (const auto& entry : options_.resolve)
    resolve_.reset(curl_slist_append(resolve_.release(), entry.c_str()));
  if (resolve_) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_.get());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &KeepUnreadAnswer);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
}

// Connect limit, whole-request limit, TCP keep-alive, trust. The stall
// and answer limits are the watchdog's.
void CurlTransfer::SetLimits() {
  CURL* h = easy_.get();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(options_.connectLimit));
  if (timeout_) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, Milliseconds(*timeout_));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 15L);
  if (!options_.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.caFile.c_str());
}

Status CurlTransfer::SetMethodAndBody(const HttpRequest& req) {
  CURL* h = easy_.get();
  const std::string method = req.method.empty() ? std::string("GET") : req.method;
  if (!has_body_) {
    if (method == "GET") curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    else if (method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    return Ok();
  }
  // POST with a read callback and a known size: curl sends exactly that
  // Content-Length and never switches to chunked encoding.
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length_));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody);
  curl_easy_setopt(h, CURLOPT_READDATA, this);
  // Up to 1 MiB per read and per send: at curl's default of 64 KiB, the
  // round of a read through the body pipe and a send for every 64 KiB
  // held a file upload at about 0.8 of curl's own tool on loopback.
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &SeekBody);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, this);
  if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  // An empty body never calls the read callback: make sure the source
  // really is empty before announcing a length of 0.
  if (source_ && length_ == 0) {
    std::array<char, 1> probe{};
    auto extra = (*source_)(probe);
    ORMELVIK_TRY(extra);
    if (*extra != 0) return Fail("body is longer than its Content-Length of 0 bytes");
  }
  return Ok();
}

// The headers of a request as curl takes them: the caller's, then ours to
// keep curl from adding its own Expect and Content-Type. The length is
// always ours to state.
Result<CurlTransfer::Slist> CurlTransfer::HeaderList(const HttpHeaders& given, bool has_body) {
  std::vector<std::string> lines;
  bool has_content_type = false, has_expect = false;
  for (const auto& [name, value] : given) {
    if (!ValidHeaderName(name)) return Fail("invalid header field name \"" + name + "\"");
    if (!ValidHeaderValue(value)) return Fail("invalid header field value for \"" + name + "\"");
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding")) continue;
    if (EqualsIgnoreCase(name, "Content-Type")) has_content_type = true;
    if (EqualsIgnoreCase(name, "Expect")) has_expect = true;
    // "Name;" is curl's way to send a header with an empty value.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  if (has_body && !has_content_type) lines.push_back("Content-Type:");
  if (has_body && !has_expect) lines.push_back("Expect:");
  Slist headers;
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return Fail("out of memory");
    // `next` heads the same list (curl appends in place): owned once.
    (void)headers.release();
    headers.reset(next);
  }
  return headers;
}

Result<HttpResponse> CurlTransfer::Perform() {
  CURL* h = easy_.get();
  if (curl_multi_add_handle(multi_.get(), h) != CURLM_OK) return Fail("cannot start the transfer");
  auto result = Run();
  curl_multi_remove_handle(multi_.get(), h);

  if (auto err = ctx_->Err()) return std::unexpected(*err);
  ORMELVIK_TRY(result);
  return Outcome(*result);
}

// Drives the transfer until it ends, the context ends or it stalls. The
// curl result, or why the loop gave up.
Result<CURLcode> CurlTransfer::Run() {
  CURLM* m = multi_.get();
  // The hook only wakes the loop; the guard removes it (waiting for a
  // running call) before the multi handle goes away.
  OnDoneGuard wake(ctx_, [m] { curl_multi_wakeup(m); });
  const int tick = watchdog_.TickMs();
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) return Fail(CurlText(curl_multi_strerror(mc)));
    if (ctx_->Done()) return CURLE_OK;  // Perform reports the context's end
    if (running == 0) {
      CURLcode result = CURLE_OK;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      return result;
    }
    ORMELVIK_TRY(watchdog_.Check(easy_.get(), length_, answer_started_));
    mc = curl_multi_poll(m, nullptr, 0, tick, nullptr);
    if (mc != CURLM_OK) return Fail(CurlText(curl_multi_strerror(mc)));
  }
}

// What a transfer that ran to its end comes to: the first of the errors a
// callback kept, the answer kept from a failed send, a proxy's refusal,
// curl's error, or the answer.
Result<HttpResponse> CurlTransfer::Outcome(CURLcode code) {
  CURL* h = easy_.get();
  if (redirect_error_) return std::unexpected(*redirect_error_);
  if (body_error_) return std::unexpected(*body_error_);
  if (sink_error_) return std::unexpected(*sink_error_);
  if (code == CURLE_SEND_ERROR) {
    if (auto kept = KeptAnswer()) return std::move(*kept);
  }
  long proxyStatus = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A proxy that wants a password answers a plain request itself, or
  // refuses the tunnel of an https one. Said as the proxy's, never as
  // the service's.
  if (proxyStatus == 407 || (status == 407 && code == CURLE_OK))
    return Fail(proxy_ ? "the proxy " + ProxyForLog(*proxy_) + " asks for a password (407)"
                       : std::string("the proxy asks for a password (407)"));
  if (code != CURLE_OK) return std::unexpected(TransferError(code));

  response_.status = status;
  return std::move(response_);
}

// The answer KeepUnreadAnswer kept, when it is whole. Its body goes where
// a body read by curl would: to the sink, or into memory within the bound.
std::optional<Result<HttpResponse>> CurlTransfer::KeptAnswer() {
  auto answer = WholeAnswer(unread_);
  if (!answer) return std::nullopt;
  std::string body = std::exchange(answer->body, {});
  response_ = std::move(*answer);
  if (!body.empty() && WriteBody(body.data(), 1, body.size(), this) != body.size())
    return std::unexpected(sink_error_ ? *sink_error_ : ctx_->Err().value_or(Error::Canceled()));
  return std::move(response_);
}

Error CurlTransfer::TransferError(CURLcode code) const {
  CURL* h = easy_.get();
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED) return Error("connection refused");
      break;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
      if (connected == 0 && (!timeout_ || options_.connectLimit <= *timeout_))
        return Error::TimedOut("could not connect within " + DurationText(options_.connectLimit));
      if (timeout_) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout_).count();
        return Error::TimedOut("client timeout of " + std::to_string(ms) + " ms exceeded");
      }
      break;
    }
    case CURLE_TOO_MANY_REDIRECTS:
      return Error("stopped after 10 redirects");
    default:
      break;
  }
  std::string text = *errbuf_.data() ? errbuf_.data() : curl_easy_strerror(code);
  return Error(CurlText(text));
}

// Reads from the body's source into curl's buffer, never past the announced
// length. Once the length is reached, the source must be at its end: that is
// checked before the last bytes are handed over, so a source with extra bytes
// fails the request without the peer ever getting a complete body.
size_t CurlTransfer::ReadBody(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<CurlTransfer*>(userdata);
  if (t->ctx_->Done()) return CURL_READFUNC_ABORT;
  std::int64_t remaining = t->length_ - t->sent_;
  std::size_t want = std::min<std::int64_t>(static_cast<std::int64_t>(size * nitems), remaining);
  if (want == 0) return 0;

  std::size_t got = want;
  if (!t->source_) {
    std::memcpy(buffer, t->text_.data() + t->sent_, want);
  } else {
    auto n = t->ReadFromSource(buffer, want);
    if (!n) {
      t->body_error_ = n.error();
      return CURL_READFUNC_ABORT;
    }
    got = *n;
  }
  if (t->ctx_->Done()) return CURL_READFUNC_ABORT;
  t->sent_ += static_cast<std::int64_t>(got);
  return got;
}

// The next bytes of the caller's source, checked against the length.
Result<std::size_t> CurlTransfer::ReadFromSource(char* buffer, std::size_t want) {
  auto n = (*source_)(std::span<char>(buffer, want));
  // Waiting on the source (the page feeding the upload) is not a stall of
  // the connection.
  watchdog_.Moved();
  ORMELVIK_TRY(n);
  if (*n > want) return Fail("body source returned more bytes than asked for");
  if (*n == 0)
    return Fail("body ended after " + std::to_string(sent_) + " of " + std::to_string(length_) +
                " bytes (Content-Length)");
  if (sent_ + static_cast<std::int64_t>(*n) == length_) {
    std::array<char, 1> probe{};
    auto extra = (*source_)(probe);
    ORMELVIK_TRY(extra);
    if (*extra != 0)
      return Fail("body is longer than its Content-Length of " + std::to_string(length_) + " bytes");
  }
  return *n;
}

// Only an in-memory body can be sent again (a 307/308 redirect).
int CurlTransfer::SeekBody(void* userdata, curl_off_t offset, int origin) {
  auto* t = static_cast<CurlTransfer*>(userdata);
  if (t->source_ || origin != SEEK_SET || offset < 0 || offset > t->length_) return CURL_SEEKFUNC_CANTSEEK;
  t->sent_ = offset;
  return CURL_SEEKFUNC_OK;
}

size_t CurlTransfer::WriteBody(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* t = static_cast<CurlTransfer*>(userdata);
  if (t->ctx_->Done()) return 0;  // aborts the transfer
  if (t->sink_) {
    if (auto st = (*t->sink_)(std::string_view(data, size * nmemb)); !st) {
      t->sink_error_ = st.error();
      return 0;
    }
    return size * nmemb;
  }
  if (t->response_.body.size() + size * nmemb > t->options_.maxBodyBytes) {
    t->sink_error_ = Error("answer body is larger than " + SizeText(t->options_.maxBodyBytes));
    return 0;
  }
  t->response_.body.append(data, size * nmemb);
  return size * nmemb;
}

size_t CurlTransfer::WriteHeader(char* data, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<CurlTransfer*>(userdata);
  std::string_view line(data, size * nitems);
  t->watchdog_.Moved();
  t->answer_started_ = true;
  // A status line starts a new answer (interim 1xx, or a redirect that is
  // followed): keep only the headers and body of the last one.
  if (line.starts_with("HTTP/")) {
    t->response_.headers.clear();
    t->response_.body.clear();
    t->redirects_.location.reset();
    auto sp = line.find(' ');
    t->redirects_.status =
        sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return size * nitems;
  }
  if (TrimHeaderText(line).empty()) {
    // The end of the headers, before curl follows a redirect: a refused one
    // aborts the transfer.
    char* current = nullptr;
    curl_easy_getinfo(t->easy_.get(), CURLINFO_EFFECTIVE_URL, &current);
    auto allowed = CheckRedirect(t->redirects_, current ? current : "");
    if (allowed) return size * nitems;
    t->redirect_error_ = allowed.error();
    return 0;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string name(TrimHeaderText(line.substr(0, colon)));
    std::string value(TrimHeaderText(line.substr(colon + 1)));
    if (!t->redirects_.location && EqualsIgnoreCase(name, "Location")) t->redirects_.location = value;
    t->response_.headers.emplace_back(std::move(name), std::move(value));
  }
  return size * nitems;
}

// A connection that closes before any answer was seen may hold one that
// curl never read (see early_answer.hpp): keep it, so that it and not the
// failed send becomes the outcome.
int CurlTransfer::KeepUnreadAnswer(void* userdata, curl_socket_t fd) {
  auto* t = static_cast<CurlTransfer*>(userdata);
  if (!t->answer_started_ && t->unread_.empty()) t->unread_ = UnreadAnswerBytes(fd);
  return close(fd);
}

}  // namespace ormelvik
