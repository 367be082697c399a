// The description cache through its decoder. The input is a cache as the program writes it but
// for the program's identity, which changes with every build and is put in its place here. A
// cache that decodes, with every record read whole, encodes into a cache that decodes to the
// same stamp and records and encodes the same again; one whose records turn out damaged is
// told apart from a whole one.
//
// With KIVO_FUZZ_WRITE_SEEDS=<folder> in the environment the harness writes caches of a few
// small descriptions there, in the form it reads, and ends.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "builder/external_cache.h"
#include "builder/external_ops.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace builder = kivo::builder;

constexpr std::string_view kMagic = "kivo added-description cache 6\n";
constexpr std::string_view kName = "x";
constexpr std::string_view kPath = "/d/api.json";

// The identity the program writes after the magic, the prefix size and the listing's end, as
// this build writes it.
constexpr size_t kIdentityAt = kMagic.size() + 2 * sizeof(std::uint64_t);

const std::string& Identity() {
  static const std::string id = [] {
    std::string bytes = builder::EncodeCache(kName, kPath, {}, {});
    const size_t at = kIdentityAt;
    std::uint32_t n = 0;
    std::memcpy(&n, bytes.data() + at, sizeof n);
    return bytes.substr(at, sizeof n + n);
  }();
  return id;
}

// The cache with the identity put in (or taken out), its prefix size and listing's end moved
// accordingly.
std::string WithIdentity(std::string_view cache, bool put) {
  const size_t at = kIdentityAt;
  std::string out(cache);
  if (out.size() < at || !out.starts_with(kMagic)) return out;
  if (put) {
    out.insert(at, Identity());
  } else {
    if (out.compare(at, Identity().size(), Identity()) != 0) std::abort();
    out.erase(at, Identity().size());
  }
  for (size_t field : {kMagic.size(), kMagic.size() + sizeof(std::uint64_t)}) {
    std::uint64_t size = 0;
    std::memcpy(&size, out.data() + field, sizeof size);
    size = put ? size + Identity().size() : size - Identity().size();
    std::memcpy(out.data() + field, &size, sizeof size);
  }
  return out;
}

void WriteSeeds(const std::string& folder) {
  const char* descriptions[] = {
      R"({"openapi":"3.0.0","paths":{"/api/v1/things":{"get":{"operationId":"listThings","summary":"List",
        "parameters":[{"name":"limit","in":"query","schema":{"type":"integer","default":10}}],
        "responses":{"200":{"description":"ok"}}}}}})",
      R"({"openapi":"3.0.0","servers":[{"url":"/api/v1"}],"paths":{"/api/v1/things/{id}":{"parameters":[{"name":"id",
        "in":"path","required":true,"schema":{"type":"string"}}],"delete":{"summary":"Remove","x-kivo-stability":"experimental"},
        "put":{"requestBody":{"content":{"application/json":{"schema":{"type":"object","properties":{"name":{"type":"string",
        "enum":["a","b"]},"n":{"type":"number"}}}}}},"responses":{"200":{"description":"ok"}}}}}})",
      R"({"openapi":"3.0.0","paths":{"/x":{"get":{}}}})",
  };
  int i = 0;
  for (const char* d : descriptions) {
    kivo::cmd::Arena arena;
    auto converted = builder::ConvertAddedDescription(std::string(kName), std::string(kPath), d, arena);
    if (!converted) std::abort();
    builder::DescriptionStamp stamp{.file = {.size = 42, .mtime_sec = 1700000000, .inode = 7},
                                    .settled = true,
                                    .hash = builder::ContentHash(d),
                                    .others = {}};
    std::ofstream(folder + "/seed-" + std::to_string(++i), std::ios::binary)
        << WithIdentity(builder::EncodeCache(kName, kPath, stamp, *converted), false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)kivo::fuzz::TemporaryHome();
  if (const char* folder = std::getenv("KIVO_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string cache = WithIdentity(std::string_view(reinterpret_cast<const char*>(data), size), true);
  builder::AddedStorage storage;
  auto first = builder::DecodeCache(storage, cache, kName, kPath);
  if (!first) return 0;
  if (!storage.ReadWholeRecords(first->description)) return 0;
  const std::string again = builder::EncodeCache(kName, kPath, first->stamp, first->description);
  auto second = builder::DecodeCache(storage, again, kName, kPath);
  if (!second || !storage.ReadWholeRecords(second->description)) std::abort();
  if (second->stamp != first->stamp ||
      second->description.operations.size() != first->description.operations.size()) {
    std::abort();
  }
  if (builder::EncodeCache(kName, kPath, second->stamp, second->description) != again) std::abort();
  return 0;
}
