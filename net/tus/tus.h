// Resumable uploads with the tus 1.0 protocol: files go up in chunks, and the address of each
// started upload is kept for an hour in ".tus-store.yaml" of the configuration folder, so that
// running the same upload again continues where the server says it stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "internal/netlog/netlog.h"
#include "internal/utils/readers.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/http/http.h"

namespace kivo::net::tus {

inline constexpr int64_t ChunkSize = 314572800;  // 300 MiB
inline constexpr std::string_view kStoreFile = ".tus-store.yaml";

struct Entry {
  std::string URL;
  std::chrono::system_clock::time_point Timestamp;
};

// Started uploads by fingerprint and host.
class Store {
 public:
  Store(std::string folder, std::string base_url)
      : folder_(std::move(folder)), baseURL_(std::move(base_url)) {}
  void Close() {}
  void Delete(const std::string& key);
  // Entries older than an hour are dropped and count as absent.
  std::optional<std::string> Get(const std::string& fingerprint);
  void Set(const std::string& fingerprint, const std::string& address);
  Status load();
  Status save() const;
  const std::map<std::string, Entry>& Entries() const { return entries_; }
  // For tests: the clock the store reads.
  void SetClock(std::function<std::chrono::system_clock::time_point()> now) { now_ = std::move(now); }

 private:
  std::string folder() const;
  std::string path() const;
  // Applies change to the entries the file holds now and writes them back, under its lock.
  Status Change(const std::function<void(std::map<std::string, Entry>&)>& change);
  std::string folder_;
  std::string baseURL_;
  std::map<std::string, Entry> entries_;
  std::function<std::chrono::system_clock::time_point()> now_ = [] {
    return std::chrono::system_clock::now();
  };
};

// Store loaded for a host; `folder` empty: the configuration folder.
Expected<std::shared_ptr<Store>> LoadStore(const std::string& folder, const std::string& base_url);

// Labels the progress of each chunk "[n/total]" from the Upload-Length and Upload-Offset headers.
class ChunkCounter : public netlog::Prefixer {
 public:
  explicit ChunkCounter(int64_t chunk = ChunkSize) : chunk_(chunk) {}
  void Parse(const http::Headers& headers) override;
  std::string Prefix() override;

 private:
  int64_t chunk_;
  int64_t size = 0;
  int64_t offset = 0;
};

// "name-size-modtime" of an opened file; the modification time in Go's default time text.
Expected<std::string> Fingerprint(const utils::FileReader& file);

class Caller {
 public:
  Caller(std::shared_ptr<netlog::Transport> transport, http::Headers headers, std::shared_ptr<Store> store,
         int64_t chunk_size);
  // Uploads the whole file to base + path; gives the upload's address.
  Expected<std::string> Upload(const context::Context& ctx, const std::string& base, const std::string& path,
                               utils::FileReader& file);
  Store& store() { return *store_; }

 private:
  std::shared_ptr<netlog::Transport> transport_;
  http::Headers headers_;
  std::shared_ptr<Store> store_;
  int64_t chunk_;
};

// chunk_size 0: ChunkSize. folder empty: the configuration folder.
Expected<std::unique_ptr<Caller>> NewCaller(std::shared_ptr<netlog::Transport> transport,
                                            const std::string& base, const http::Headers& headers,
                                            const std::string& folder = "", int64_t chunk_size = 0);

}  // namespace kivo::net::tus
