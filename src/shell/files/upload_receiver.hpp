#pragma once
// Files that the page posts whole to the page scheme, at
// "<page origin>/upload/<transfer>/<key>?size=<bytes>", as a form holding
// one picked or dropped file, or at
// "<page origin>/upload/<transfer>/<key>,<key>...?size=<bytes>,<bytes>..."
// as a form holding several, one part per key in that order: many small
// files then cost one request, not one each. The web view hands such a body
// over as a stream that reads the files from disk; it is read here on a
// thread of its own and passed into the files' upload streams, each ended as
// soon as its part has (service::FeedUploadBodies), and the request is
// answered on the main thread once the body has ended:
//   200  every file passed whole;
//   422  a file changed, went away or could not be read since it was
//        picked: its stream and those of the files after it ended with the
//        error in the answer's text, and kUploadFileHeader names its key;
//   other 4xx  refused before anything was read or written: the transfer
//        and the files are as they were, and the page may send the files
//        otherwise;
//   500  a file's stream (named as for 422) and those after it ended with
//        the error in the answer's text (the link creation ended, the
//        transfer was replaced, the window went).
//
// Only a form holding a whole file from the page's picker or a drop may be
// posted: in this WebKit a body holding a Blob, a slice or a file made in
// script crashes the process in webkit_uri_scheme_request_get_http_body().
// The page guarantees that; here every request that shows it is something
// else (method, address, Content-Type, a transfer or file not open to it) is
// refused without asking for the body. What cannot be seen before asking
// for it: whether a form holds a whole picked file or a Blob.
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "core/thread_group.hpp"
#include "service/upload/upload_bodies.hpp"

namespace ormelvik::shell {

inline constexpr std::string_view kUploadPathPrefix = "/upload/";
// The name of each thread that reads a body (at most 15 bytes).
inline constexpr std::string_view kUploadReaderThreadName = "upload-body";
// The answer's header naming the key of the file that a failure ended.
inline constexpr std::string_view kUploadFileHeader = "Upload-File";

class UploadReceiver {
 public:
  explicit UploadReceiver(std::shared_ptr<service::UploadBodies> bodies);
  ~UploadReceiver();
  UploadReceiver(const UploadReceiver&) = delete;
  UploadReceiver& operator=(const UploadReceiver&) = delete;

  // Answers a request whose path starts with kUploadPathPrefix. Main thread.
  void Answer(WebKitURISchemeRequest* request);
  // The window went: every body still being read stops, its file's stream
  // fails with `why`, its file is let go and its thread ends.
  void StopAll(const Error& why);
  // StopAll, and returns once every reading thread has ended; a body posted
  // after it is refused. Also when the receiver goes. Main thread.
  void Close(const Error& why);

  // One body being read; shared with its thread.
  struct Reading;

 private:
  std::shared_ptr<service::UploadBodies> bodies_;
  // The bodies being read, for the destructor; their threads remove them.
  struct Registry {
    std::mutex mu;
    std::set<std::shared_ptr<Reading>> reading;
  };
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  bool closed_ = false;  // main thread
  // One thread per body being read. Last: it joins them before the members
  // they use go.
  ThreadGroup readers_;
};

}  // namespace ormelvik::shell
