#include "builder/external_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "builder/external_ops.h"

namespace kivo::builder {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

AddedDescription Convert(const std::string& fixture, const std::string& name) {
  auto converted = ConvertAddedDescription(name, "/descriptions/" + fixture, Fixture(fixture));
  EXPECT_TRUE(converted.has_value()) << converted.error().message();
  return converted ? std::move(*converted) : AddedDescription{};
}

const DescriptionStamp kStamp{.size = 285947, .mtime_sec = 1765000000, .mtime_nsec = 123, .hash = "0123456789abcdef"};

TEST(AddedDescriptionCache, DecodedRecordsWriteBackToTheSameBytes) {
  // Every field and the difference between an absent and an empty list reach the bytes, so
  // records that encode again to the same bytes are the records that were written.
  for (const auto& [fixture, name] : {std::pair{"spotify-web-api.yml", "spotify"}, std::pair{"uspto.yaml", "uspto"}}) {
    SCOPED_TRACE(fixture);
    AddedDescription d = Convert(fixture, name);
    ASSERT_FALSE(d.operations.empty());
    const std::string path = std::string("/descriptions/") + fixture;
    const std::string bytes = EncodeCache(name, path, kStamp, d);
    auto back = DecodeCache(bytes, name, path, kStamp);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->messages, d.messages);
    ASSERT_EQ(back->operations.size(), d.operations.size());
    EXPECT_EQ(EncodeCache(name, path, kStamp, *back), bytes);
    for (std::size_t i = 0; i < d.operations.size(); ++i) {
      EXPECT_EQ(back->operations[i].Name, d.operations[i].Name);
      EXPECT_EQ(back->operations[i].Options.HasQuery(), d.operations[i].Options.HasQuery());
      EXPECT_EQ(back->operations[i].Options.HasBody(), d.operations[i].Options.HasBody());
    }
  }
  // A path variable without a definition makes the conversion warn; the warning is kept with
  // the records.
  auto odd = ConvertAddedDescription("odd", "/descriptions/odd.yaml",
                                     "openapi: 3.0.0\ninfo: {title: Odd, version: '1'}\npaths:\n"
                                     "  /api/v1/odds/{oddId}:\n    get: {responses: {'200': {description: ok}}}\n");
  ASSERT_TRUE(odd.has_value()) << odd.error().message();
  ASSERT_FALSE(odd->messages.empty());
  EXPECT_EQ(odd->messages[0].channel, ConversionMessage::Channel::kWarning);
  EXPECT_TRUE(odd->messages[0].text.starts_with("Warning, missing definition for path variable: oddId"))
      << odd->messages[0].text;
  const std::string bytes = EncodeCache("odd", "/descriptions/odd.yaml", kStamp, *odd);
  auto back = DecodeCache(bytes, "odd", "/descriptions/odd.yaml", kStamp);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->messages, odd->messages);
}

TEST(AddedDescriptionCache, ACacheThatDoesNotMatchIsNotUsed) {
  AddedDescription d = Convert("petstore.yaml", "pets");
  ASSERT_FALSE(d.operations.empty());
  const std::string bytes = EncodeCache("pets", "/d/petstore.yaml", kStamp, d);
  ASSERT_TRUE(DecodeCache(bytes, "pets", "/d/petstore.yaml", kStamp));

  DescriptionStamp other_hash = kStamp, other_size = kStamp, other_time = kStamp;
  other_hash.hash = "0123456789abcdee";
  other_size.size += 1;
  other_time.mtime_nsec += 1;
  for (const DescriptionStamp& s : {other_hash, other_size, other_time}) {
    EXPECT_FALSE(DecodeCache(bytes, "pets", "/d/petstore.yaml", s));
  }
  EXPECT_FALSE(DecodeCache(bytes, "pets2", "/d/petstore.yaml", kStamp)) << "another registration name";
  EXPECT_FALSE(DecodeCache(bytes, "pets", "/d/other.yaml", kStamp)) << "another description path";
  EXPECT_FALSE(DecodeCache(bytes + "x", "pets", "/d/petstore.yaml", kStamp)) << "bytes past the end";
  // Cut anywhere, the cache is refused rather than read past its end.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    ASSERT_FALSE(DecodeCache(bytes.substr(0, n), "pets", "/d/petstore.yaml", kStamp)) << "cut at " << n;
  }
}

TEST(AddedDescriptionCache, TheStampFollowsTheContent) {
  auto a = StampOf(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/petstore.yaml", "abc");
  auto b = StampOf(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/petstore.yaml", "abd");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size, b->size);
  EXPECT_NE(a->hash, b->hash);
  EXPECT_FALSE(StampOf("/nonexistent/petstore.yaml", "abc"));
  // Inputs around the 32-byte blocks of the hash all differ from their neighbours.
  std::string text(70, 'a');
  std::string previous;
  for (std::size_t n = 0; n <= text.size(); ++n) {
    auto s = StampOf(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/petstore.yaml", text.substr(0, n));
    ASSERT_TRUE(s);
    EXPECT_NE(s->hash, previous) << n;
    previous = s->hash;
  }
}

}  // namespace
}  // namespace kivo::builder
