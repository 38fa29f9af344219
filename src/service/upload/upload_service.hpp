#pragma once
// The upload streams of one transfer: the page writes each file's bytes
// under the file's key, chunk by chunk or as one whole body (UploadBodies),
// and link creation reads them through FileProvider while the request is
// under way. A write returns only once the reader has taken all of it, which
// paces the page by the network.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/byte_pipe.hpp"
#include "core/error.hpp"
#include "service/upload/file_provider.hpp"
#include "service/upload/upload_bodies.hpp"

namespace ormelvik::service {

inline constexpr const char* kFileDoesNotExist = "file does not exist";
// A chunk write or close for a file that arrives whole as a body.
inline constexpr const char* kFileSentWhole = "file is being sent whole by its upload body";

class UploadService : public FileProvider, public UploadBodies {
 public:
  UploadService() = default;

  // Starts a fresh registry with one stream per key, as a new transfer, and
  // names it: the name is fresh for every call. The streams of the previous
  // registry are closed with an error at both ends, so that a chunk write or
  // a read of an abandoned transfer fails instead of waiting.
  std::string Init(const std::vector<std::string>& keys);
  // Decodes the standard, padded Base64 chunk and writes it to the key's
  // stream; blocks until the reader has taken every byte or its end closed.
  // `fileName` is not used. Fails for a file that a body is sending.
  Status WriteFileChunk(const std::string& key, const std::string& fileName, std::string_view chunk);
  // Ends the key's stream (the reader sees end of data) and forgets the key.
  // Fails for a file that a body is sending: the body's end closes it.
  Status CloseFile(const std::string& key);

  Result<std::shared_ptr<PipeReader>> File(const std::string& key) override;

  Result<std::shared_ptr<UploadBody>> OpenBody(const std::string& transfer,
                                               const std::string& key) override;

 private:
  friend class UploadBody;

  // How a file of the current transfer is being fed; the two ways never mix.
  enum class Road { None, Chunks, Body };

  // The writing end of a stream and the buffer its chunks are decoded into,
  // kept for the stream's life so that a transfer of many chunks does not
  // allocate one per chunk.
  struct Writer {
    explicit Writer(std::shared_ptr<PipeWriter> w) : pipe(std::move(w)) {}
    std::shared_ptr<PipeWriter> pipe;
    std::mutex mu;  // one chunk at a time in `decoded`
    std::vector<char> decoded;
  };

  // One announced file of the current transfer. Its ends go once the file
  // has ended; its road stays, so that a refusal can say why.
  struct Stream {
    std::shared_ptr<PipeReader> reader;
    std::shared_ptr<Writer> writer;
    Road road = Road::None;

    bool Open() const { return writer != nullptr; }
    // Forgets both ends, keeping the road.
    void Drop() {
      reader.reset();
      writer.reset();
    }
  };

  // Under mu_: the stream of `key` while it is open.
  Stream* OpenStream(const std::string& key);
  // Under mu_: the stream of `key` while `w` still writes it; none for a
  // body of a former transfer, or one that has ended.
  Stream* StreamOf(const std::string& key, const std::shared_ptr<Writer>& w);
  // A body's end: forgets the ends of `key` if they are still `w`'s.
  void Forget(const std::string& key, const std::shared_ptr<Writer>& w);
  // A body that never wrote gives its stream back.
  void GiveBack(const std::string& key, const std::shared_ptr<Writer>& w);

  // Guards the streams and the transfer's name; never held across a stream
  // write, or a File call wanting the reading end would wait behind the
  // write it should serve.
  std::mutex mu_;
  std::unordered_map<std::string, Stream> streams_;
  std::string transfer_;
  std::uint64_t transfers_ = 0;
};

}  // namespace ormelvik::service
