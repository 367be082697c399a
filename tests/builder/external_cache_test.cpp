#include "builder/external_cache.h"

#include <gtest/gtest.h>

#include <cstring>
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

// The records keep their texts in `arena`.
AddedDescription Convert(const std::string& fixture, const std::string& name, cmd::Arena& arena) {
  auto converted = ConvertAddedDescription(name, "/descriptions/" + fixture, Fixture(fixture), arena);
  EXPECT_TRUE(converted.has_value()) << converted.error().message();
  return converted ? std::move(*converted) : AddedDescription{};
}

const DescriptionStamp kStamp{.file = {.size = 285947,
                                       .mtime_sec = 1765000000,
                                       .mtime_nsec = 123,
                                       .ctime_sec = 1765000001,
                                       .ctime_nsec = 456,
                                       .device = 2049,
                                       .inode = 77},
                              .settled = true,
                              .hash = "0123456789abcdef",
                              // A file the description refers to, whose stamp the cache keeps too.
                              .others = {{.path = "/descriptions/shared/parameters.yaml",
                                          .file = {.size = 512,
                                                   .mtime_sec = 1765000002,
                                                   .mtime_nsec = 789,
                                                   .ctime_sec = 1765000003,
                                                   .ctime_nsec = 12,
                                                   .device = 2049,
                                                   .inode = 78}}}};

TEST(AddedDescriptionCache, DecodedRecordsWriteBackToTheSameBytes) {
  AddedStorage arena;
  // Every field and the difference between an absent and an empty list reach the bytes, so
  // records that encode again to the same bytes are the records that were written.
  for (const auto& [fixture, name] : {std::pair{"spotify-web-api.yml", "spotify"}, std::pair{"uspto.yaml", "uspto"}}) {
    SCOPED_TRACE(fixture);
    AddedDescription d = Convert(fixture, name, arena);
    ASSERT_FALSE(d.operations.empty());
    const std::string path = std::string("/descriptions/") + fixture;
    const std::string bytes = EncodeCache(name, path, kStamp, d);
    auto cached = DecodeCache(arena, bytes, name, path);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->stamp, kStamp);
    const AddedDescription& back = cached->description;
    ASSERT_EQ(back.operations.size(), d.operations.size());
    AddedDescription whole_records = back;
    ASSERT_TRUE(arena.ReadWholeRecords(whole_records));
    EXPECT_EQ(EncodeCache(name, path, kStamp, whole_records), bytes);
    for (std::size_t i = 0; i < d.operations.size(); ++i) {
      // Read without the rest of its record, which the command made from it reads.
      EXPECT_EQ(back.operations[i].Name, d.operations[i].Name);
      EXPECT_TRUE(back.operations[i].ShortDescription.empty() && back.operations[i].Options.Path.empty());
      const cmd::Operation& whole = arena.Resolved(back.operations[i]);
      EXPECT_EQ(whole.ShortDescription, d.operations[i].ShortDescription);
      EXPECT_EQ(whole.Options.HasQuery(), d.operations[i].Options.HasQuery());
      EXPECT_EQ(whole.Options.HasBody(), d.operations[i].Options.HasBody());
      EXPECT_EQ(&arena.Resolved(back.operations[i]), &whole) << "read once";
    }
  }
  // A path variable without a definition makes the conversion warn; the run that converts says
  // it, and the cache keeps none of it for the runs that read the cache.
  auto odd =
      ConvertAddedDescription("odd", "/descriptions/odd.yaml",
                              "openapi: 3.0.0\ninfo: {title: Odd, version: '1'}\npaths:\n"
                              "  /api/v1/odds/{oddId}:\n    get: {responses: {'200': {description: ok}}}\n",
                              arena);
  ASSERT_TRUE(odd.has_value()) << odd.error().message();
  ASSERT_FALSE(odd->messages.empty());
  EXPECT_EQ(odd->messages[0].channel, ConversionMessage::Channel::kWarning);
  EXPECT_TRUE(odd->messages[0].text.starts_with("Warning, missing definition for path variable: oddId"))
      << odd->messages[0].text;
  const std::string bytes = EncodeCache("odd", "/descriptions/odd.yaml", kStamp, *odd);
  EXPECT_EQ(bytes.find("missing definition"), std::string::npos);
  auto back = DecodeCache(arena, bytes, "odd", "/descriptions/odd.yaml");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->description.messages.empty());
  EXPECT_EQ(back->description.operations.size(), odd->operations.size());
}

TEST(AddedDescriptionCache, ACacheOfAnotherRegistrationOrCutShortIsNotUsed) {
  AddedStorage arena;
  AddedDescription d = Convert("petstore.yaml", "pets", arena);
  ASSERT_FALSE(d.operations.empty());
  const std::string bytes = EncodeCache("pets", "/d/petstore.yaml", kStamp, d);
  ASSERT_TRUE(DecodeCache(arena, bytes, "pets", "/d/petstore.yaml"));

  EXPECT_FALSE(DecodeCache(arena, bytes, "pets2", "/d/petstore.yaml")) << "another registration name";
  EXPECT_FALSE(DecodeCache(arena, bytes, "pets", "/d/other.yaml")) << "another description path";
  EXPECT_FALSE(DecodeCache(arena, bytes + "x", "pets", "/d/petstore.yaml")) << "bytes past the end";
  // Cut anywhere, the cache is refused rather than read past its end.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    ASSERT_FALSE(DecodeCache(arena, bytes.substr(0, n), "pets", "/d/petstore.yaml")) << "cut at " << n;
  }
}

// Two runs that read the same cache each read the rest of the records into their own storage: a
// record gets its texts and options from the storage that read it, never from another's.
TEST(AddedDescriptionCache, EachStorageReadsTheRestOfItsOwnRecordsOnly) {
  AddedStorage arena;
  AddedDescription d = Convert("petstore.yaml", "pets", arena);
  ASSERT_FALSE(d.operations.empty());
  const std::string bytes = EncodeCache("pets", "/d/petstore.yaml", kStamp, d);
  AddedStorage first, second;
  auto mine = DecodeCache(first, bytes, "pets", "/d/petstore.yaml");
  auto theirs = DecodeCache(second, bytes, "pets", "/d/petstore.yaml");
  ASSERT_TRUE(mine && theirs);
  for (std::size_t i = 0; i < d.operations.size(); ++i) {
    SCOPED_TRACE(d.operations[i].Name);
    const cmd::Operation& record = mine->description.operations[i];
    EXPECT_EQ(&second.Resolved(record), &record) << "the other storage leaves the record as it is";
    const cmd::Operation& whole = first.Resolved(record);
    EXPECT_NE(&whole, &record);
    EXPECT_EQ(whole.ShortDescription, d.operations[i].ShortDescription);
    EXPECT_NE(&second.Resolved(theirs->description.operations[i]), &whole);
  }
}

TEST(AddedDescriptionCache, TheHashFollowsTheContent) {
  EXPECT_NE(ContentHash("abc"), ContentHash("abd"));
  EXPECT_FALSE(StatOf("/nonexistent/petstore.yaml"));
  // Inputs around the 32-byte blocks of the hash all differ from their neighbours.
  std::string text(70, 'a');
  std::string previous;
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const std::string h = ContentHash(text.substr(0, n));
    EXPECT_NE(h, previous) << n;
    previous = h;
  }
}

TEST(AddedDescriptionCache, AFileChangedInTheTickOfItsReadingIsNotSettled) {
  const struct timespec read_start = {.tv_sec = 1000, .tv_nsec = 500};
  struct Case {
    const char* what;
    std::int64_t mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
    bool settled;
  };
  for (const Case& c : {
           Case{"changed before", 999, 900, 1000, 499, true},
           Case{"changed at the reading", 999, 900, 1000, 500, false},
           Case{"modification time set ahead", 1001, 0, 999, 1, false},
           Case{"whole seconds, the second before", 999, 0, 999, 0, true},
           Case{"whole seconds, the same second", 999, 0, 1000, 0, false},
       }) {
    const FileStamp f{.size = 1, .mtime_sec = c.mtime_sec, .mtime_nsec = c.mtime_nsec, .ctime_sec = c.ctime_sec,
                      .ctime_nsec = c.ctime_nsec};
    EXPECT_EQ(Settled(f, read_start), c.settled) << c.what;
  }
}

}  // namespace
}  // namespace kivo::builder
