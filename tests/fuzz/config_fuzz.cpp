// The files of the configuration folder through their typed readers: the first byte chooses the
// file (contexts, token cache, aliases, specs, known apps, a server's cookie store), the rest is
// its content. A file that reads is written back by the program's own writer and reads back the
// same, with the program's change in it where it makes one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/boot/boot.h"
#include "internal/configuration/aliases.h"
#include "internal/cookiestorage/cookiestorage.h"
#include "internal/dynconf/context.h"
#include "internal/envutil/envutil.h"
#include "internal/externalspecsmgr/externalspecsmgr.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace dynconf = kivo::dynconf;
namespace envutil = kivo::envutil;

void Put(std::string_view name, std::string_view text) {
  if (!envutil::WriteConfigFile(name, text)) std::abort();
}

void Contexts(std::string_view text) {
  Put(dynconf::kCacheFile, "");
  Put(dynconf::kContextsFile, text);
  auto first = dynconf::NewContextHandler();
  if (!first) return;
  const std::string encoded = (*first)->Encode();
  if (!(*first)->Save()) std::abort();
  auto second = dynconf::NewContextHandler();
  if (!second || (*second)->Encode() != encoded || (*second)->Current != (*first)->Current) std::abort();
}

void TokenCache(std::string_view text) {
  Put(dynconf::kCacheFile, text);
  auto first = dynconf::NewCacheHandler();
  if (!first) return;
  auto store = (*first)->store();
  if (!(*first)->Set("fuzz-key", "fuzz-value", 3600)) std::abort();
  auto second = dynconf::NewCacheHandler();
  if (!second) std::abort();
  auto got = (*second)->store();
  auto added = got.extract("fuzz-key");
  if (added.empty() || added.mapped().value != "fuzz-value") std::abort();
  store.erase("fuzz-key");
  if (got.size() != store.size()) std::abort();
  for (const auto& [k, e] : store) {
    auto it = got.find(k);
    if (it == got.end() || it->second.value != e.value || it->second.expires_at != e.expires_at) std::abort();
  }
}

void Aliases(std::string_view text) {
  namespace configuration = kivo::configuration;
  auto first = configuration::DecodeAliases(text);
  if (!first) return;
  auto second = configuration::DecodeAliases(configuration::EncodeAliases(*first));
  if (!second || second->size() != first->size()) std::abort();
  // The entries keep their order; the names within one mapping need not (a mapping whose
  // keys are all texts is read in key order).
  for (size_t i = 0; i < first->size(); ++i) {
    auto a = (*first)[i].aliases, b = (*second)[i].aliases;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) std::abort();
  }
}

void Specs(std::string_view text) {
  using kivo::externalspecsmgr::SpecManager;
  Put(kivo::externalspecsmgr::kSpecsFile, text);
  auto first = SpecManager::NewSpecManager();
  if (!first) return;
  if (!first->Remove({})) std::abort();  // removes nothing and saves
  auto second = SpecManager::NewSpecManager();
  if (!second || second->specs() != first->specs()) std::abort();
}

void KnownApps(std::string_view text) {
  Put(kivo::boot::kKnownAppsFile, text);
  auto first = kivo::boot::GetKnownApps();
  if (!first) return;
  kivo::boot::KnownApps want = first->value_or(kivo::boot::KnownApps{});
  want["fuzz.example:1"]["fuzz-app"] = "fuzz-id";
  if (!kivo::boot::SetAppIDToKnownApps("fuzz.example:1", "fuzz-app", "fuzz-id", false)) std::abort();
  auto second = kivo::boot::GetKnownApps();
  if (!second || !*second || **second != want) std::abort();
}

void CookieStore(std::string_view text) {
  namespace cookiestorage = kivo::cookiestorage;
  auto first = cookiestorage::DecodeCookies(text);
  if (!first) return;
  auto second = cookiestorage::DecodeCookies(cookiestorage::EncodeCookies(*first));
  if (!second || *second != *first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)kivo::fuzz::TemporaryHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      Contexts(text);
      break;
    case 1:
      TokenCache(text);
      break;
    case 2:
      Aliases(text);
      break;
    case 3:
      Specs(text);
      break;
    case 4:
      KnownApps(text);
      break;
    case 5:
      CookieStore(text);
      break;
  }
  return 0;
}
