// Body sizes, replays for retries and the combined readers.
#include "internal/utils/readers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace kivo::utils {
namespace {

// Reads `r` from where it stands to its end, so a second call on the same reader gives only what
// is left. The result is unwrapped without a check: `r` must not be null and its reads must
// succeed.
std::string ReadAllOf(const std::shared_ptr<http::Reader>& r) { return *http::ReadAll(*r); }

// Ends at its first read, so only closing it matters. Its TypeName is what the joined close error
// prints beside the position.
struct FailingCloser : ReadCloser {
  Expected<size_t> Read(char*, size_t) override { return size_t{0}; }
  Status Close() override { return std::unexpected(Error("nope")); }
  std::string TypeName() const override { return "*utils.failing"; }
};

TEST(Readers, Sizes) {
  auto bytes = std::make_shared<BytesReader>("hello");
  char c;
  ASSERT_TRUE(bytes->Read(&c, 1));
  EXPECT_EQ(GetSize(bytes), 5);  // the whole length, read or not
  auto buffer = std::make_shared<BufferReader>("hello");
  ASSERT_TRUE(buffer->Read(&c, 1));
  EXPECT_EQ(GetSize(buffer), 4);  // what is left
  EXPECT_EQ(GetSize(nullptr), -1);
  // The wrapper hides the size of the five bytes under it, and ToReadCloser does not bring it
  // back.
  EXPECT_EQ(GetSize(std::make_shared<StreamReader>(bytes)), -1);
  EXPECT_EQ(GetSize(ToReadCloser(std::make_shared<StreamReader>(bytes))), -1);
  // These two wrappers pass on the size of what they wrap, counted as for the bare reader: 5
  // whole, 4 left.
  EXPECT_EQ(GetSize(std::make_shared<NopCloser>(bytes)), 5);
  EXPECT_EQ(GetSize(TeeReadCloser(buffer, nullptr)), 4);
  EXPECT_EQ(GetSize(std::make_shared<FileReader>(0, "/dev/stdin", false)), -1);
  // mkstemp writes the final name over the X's, so the path has to be a writable array.
  char path[] = "/tmp/kivo-size-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_EQ(write(fd, "12345678", 8), 8);
  close(fd);
  auto file = *FileReader::Open(path);
  EXPECT_EQ(GetSize(file), 8);
  unlink(path);
  EXPECT_TRUE(IsNilReader(nullptr));
  EXPECT_FALSE(IsNilReader(bytes));
}

TEST(Readers, PlaybackGivesTheWholeBodyEveryTime) {
  // Two bytes are taken before the playback is made, so a replay starts where the reader then
  // stood and gives "body", not "xxbody".
  auto buffer = std::make_shared<BufferReader>("xxbody");
  char two[2];
  ASSERT_TRUE(buffer->Read(two, 2));
  auto p = *ReaderWithPlayback(buffer);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAllOf(*p.replay()), "body");

  auto stream = std::make_shared<StreamReader>(std::make_shared<BytesReader>("streamed"));
  auto s = *ReaderWithPlayback(stream);
  // A bare stream has size -1; its playback knows the 8 bytes of "streamed".
  EXPECT_EQ(s.size, 8);
  EXPECT_EQ(ReadAllOf(s.first), "streamed");
  EXPECT_EQ(ReadAllOf(*s.replay()), "streamed");
  EXPECT_EQ(ReadAllOf(*s.replay()), "streamed");

  char path[] = "/tmp/kivo-play-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_EQ(write(fd, "file body", 9), 9);
  close(fd);
  auto f = *ReaderWithPlayback(*FileReader::Open(path));
  EXPECT_EQ(ReadAllOf(f.first), "file body");
  EXPECT_EQ(ReadAllOf(*f.replay()), "file body");
  EXPECT_EQ(ReadAllOf(*f.replay()), "file body");
  unlink(path);

  // No body is not an error: the replay succeeds and gives null again.
  auto none = *ReaderWithPlayback(nullptr);
  EXPECT_EQ(none.first, nullptr);
  EXPECT_EQ(*none.replay(), nullptr);
}

TEST(Readers, MultiAndTee) {
  std::string seen;
  auto tee = TeeReadCloser(std::make_shared<BytesReader>("abc"), [&](std::string_view b) { seen += b; });
  // Only the first reader is behind the tee, so the callback sees "abc" and nothing of "def".
  auto multi = MultiReadCloser({tee, std::make_shared<BytesReader>("def")});
  EXPECT_EQ(*http::ReadAll(*multi), "abcdef");
  EXPECT_EQ(seen, "abc");
  EXPECT_TRUE(multi->Close());
  // The first failure does not stop the closing. The reader at position 1 adds nothing to the
  // message, but the positions still count it: 0 and 2.
  auto failing = MultiReadCloser({std::make_shared<FailingCloser>(), std::make_shared<BytesReader>(""),
                                  std::make_shared<FailingCloser>()});
  auto st = failing->Close();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "failed to close: (0 *utils.failing): nope, (2 *utils.failing): nope");
}

}  // namespace
}  // namespace kivo::utils
