#pragma once
// The upload streams of one transfer: the page writes each file's bytes
// chunk by chunk under the file's key, and link creation reads them through
// FileProvider while the request is under way. A chunk write returns only
// once the reader has taken all of it, which paces the page by the network.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/byte_pipe.hpp"
#include "core/error.hpp"
#include "service/file_provider.hpp"

namespace ormelvik::service {

inline constexpr const char* kFileDoesNotExist = "file does not exist";

class UploadService : public FileProvider {
 public:
  UploadService() = default;

  // Starts a fresh registry with one stream per key. The streams of the
  // previous registry are closed with an error at both ends, so that a
  // chunk write or a read of an abandoned transfer fails instead of waiting.
  void Init(const std::vector<std::string>& keys);
  // Decodes the standard, padded Base64 chunk and writes it to the key's
  // stream; blocks until the reader has taken every byte or its end closed.
  // `fileName` is not used.
  Status WriteFileChunk(const std::string& key, const std::string& fileName,
                        std::string_view chunk);
  // Ends the key's stream (the reader sees end of data) and forgets the key.
  Status CloseFile(const std::string& key);

  Result<std::shared_ptr<PipeReader>> File(const std::string& key) override;

 private:
  // The writing end of a stream and the buffer its chunks are decoded into,
  // kept for the stream's life so that a transfer of many chunks does not
  // allocate one per chunk.
  struct Writer {
    explicit Writer(std::shared_ptr<PipeWriter> w) : pipe(std::move(w)) {}
    std::shared_ptr<PipeWriter> pipe;
    std::mutex mu;  // one chunk at a time in `decoded`
    std::vector<char> decoded;
  };

  // One lock over both maps; never held across a stream write, or a File
  // call wanting the reading end would wait behind the write it should serve.
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<PipeReader>> filesR_;
  std::unordered_map<std::string, std::shared_ptr<Writer>> filesW_;
};

}  // namespace ormelvik::service
