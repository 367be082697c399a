// The output file writer against each kind of target a user can name.
#include "output/file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fakes/certs.h"

namespace kivo::output {
namespace {

// Copies the whole file through the stream buffer, in binary, so the bytes compare exactly. A file
// that can't be opened gives an empty string, not an error, so a comparison with "" would not tell
// a missing file from an empty one.
std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FileWriterTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  // The temporary stream closes at the end of its own statement, so the content is in the file
  // before the mode is set. The mode needs the separate chmod because a mode given at creation
  // would be cut by the umask.
  std::string Make(const std::string& name, const std::string& content, mode_t mode) const {
    std::string p = Path(name);
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
    return p;
  }
  // Follows links, and keeps the permission bits without the file type: a regular file's 0100600
  // comes back as 0600.
  static mode_t Mode(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  std::vector<std::string> Names() const { return dir_.Names(); }
  fakes::TempDir dir_;
};

// Each writer lives in its own block, so it is gone before the file is looked at. The listing at
// the end shows that neither the commit nor the aborts leave a second file in the folder.
TEST_F(FileWriterTest, RegularFilesKeepTheirModeAndOldContentOnFailure) {
  std::string secret = Make("secret.json", "old", 0600);
  {
    FileWriter w(secret);
    ASSERT_TRUE(w.Write("new"));
    ASSERT_TRUE(w.Commit());
  }
  EXPECT_EQ(Slurp(secret), "new");
  EXPECT_EQ(Mode(secret), 0600u);

  // A failure after some bytes, and one before any: the file holds what it held.
  {
    FileWriter w(secret);
    ASSERT_TRUE(w.Write("partial"));
    ASSERT_TRUE(w.Abort());
  }
  {
    FileWriter w(secret);
    ASSERT_TRUE(w.Abort());
  }
  EXPECT_EQ(Slurp(secret), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"secret.json"});
}

TEST_F(FileWriterTest, NewFilesFollowTheUmaskAndVanishOnFailure) {
  // A new file's 0666 less the mask 027 gives the 0640 expected below. The mask belongs to the
  // whole process, so the old one is kept and put back for the tests that follow.
  mode_t old = ::umask(027);
  {
    FileWriter w(Path("fresh.json"));
    ASSERT_TRUE(w.Write("x"));
    ASSERT_TRUE(w.Commit());
  }
  {
    FileWriter failed(Path("never.json"));
    ASSERT_TRUE(failed.Write("x"));
    ASSERT_TRUE(failed.Abort());
  }
  ::umask(old);
  EXPECT_EQ(Mode(Path("fresh.json")), 0640u);
  EXPECT_EQ(Names(), std::vector<std::string>{"fresh.json"});

  // Constructing the writer reports nothing; the failure to open comes out of the first Write,
  // with the path in its text.
  FileWriter nowhere(Path("no-such-folder/out.json"));
  auto st = nowhere.Write("x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open " + Path("no-such-folder/out.json") + ": no such file or directory");
}

TEST_F(FileWriterTest, LinksAreFollowedNotReplaced) {
  std::string target = Make("target.json", "old", 0640);
  // A relative link resolves against the folder the link is in, so both targets lie next to their
  // links whatever the working directory is. The second target doesn't exist yet and has to be
  // created by the write.
  ASSERT_EQ(::symlink("target.json", Path("link.json").c_str()), 0);
  ASSERT_EQ(::symlink("later.json", Path("dangling.json").c_str()), 0);
  for (const char* name : {"link.json", "dangling.json"}) {
    FileWriter w(Path(name));
    // Each file receives the name of the link it was written through, which shows below which link
    // led to it.
    ASSERT_TRUE(w.Write(name));
    ASSERT_TRUE(w.Commit());
  }
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a regular file even with the
  // link intact.
  ASSERT_EQ(::lstat(Path("link.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Slurp(target), "link.json");
  EXPECT_EQ(Mode(target), 0640u);
  EXPECT_EQ(Slurp(Path("later.json")), "dangling.json");
  EXPECT_EQ(Names(), (std::vector<std::string>{"dangling.json", "later.json", "link.json", "target.json"}));
}

TEST_F(FileWriterTest, AFifoIsWrittenInPlaceAndStays) {
  std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is open first (without waiting for a writer), so nothing here can block.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Abort can't take back bytes already in a pipe, so the aborted round's "second" is expected
  // after the committed "first".
  for (bool fail : {false, true}) {
    FileWriter w(fifo);
    ASSERT_TRUE(w.Write(fail ? "second" : "first"));
    ASSERT_TRUE(fail ? w.Abort() : w.Commit());
  }
  char buf[64] = {};
  ssize_t n = ::read(reader, buf, sizeof buf);
  ::close(reader);
  // A failed read gives -1, which would turn into a huge length if cast; it is compared as an
  // empty string instead.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "firstsecond");
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Names(), std::vector<std::string>{"pipe"});
}

TEST_F(FileWriterTest, ACharacterDeviceIsWrittenInPlaceAndStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a character device with mknod needs root";
  std::string dev = Path("null");
  // Even root can be refused here, in a container for example, so a refusal skips the test and
  // does not fail it.
  if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "mknod is not allowed here: " << std::strerror(errno);
  for (bool fail : {false, true}) {
    FileWriter w(dev);
    ASSERT_TRUE(w.Write("bytes"));
    ASSERT_TRUE(fail ? w.Abort() : w.Commit());
  }
  struct stat st {};
  ASSERT_EQ(::lstat(dev.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // The device numbers must match as well as the type, so a different device put in its place
  // would also be noticed.
  EXPECT_EQ(st.st_rdev, makedev(1, 3));
  EXPECT_EQ(Names(), std::vector<std::string>{"null"});
}

TEST_F(FileWriterTest, StreamReportsTheWritersError) {
  FileWriter w(Path("no-such-folder/out.json"));
  FileStream out(w);
  out << "text";
  // The stream is already false after the insertion, with no flush in between. A stream carries
  // only its state, so the reason has to be asked of the writer.
  EXPECT_FALSE(out);
  EXPECT_EQ(w.error().message(), "open " + Path("no-such-folder/out.json") + ": no such file or directory");
}

}  // namespace
}  // namespace kivo::output
