// Descriptors and file status: each open flag does what its name says, every kind of path is
// told apart, and a failure gives the errno the callers word their messages from.
#include "platform/fs/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/fakes/certs.h"

namespace kivo::fs {
namespace {

// gtest builds a new fixture object for each test, so dir_ is constructed afresh and what one test
// writes is not there for the next.
class FileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  fakes::TempDir dir_;
};

TEST_F(FileTest, OpenFlagsRefuseLinksAndExistingFilesAndNeverWaitOnAFifo) {
  const std::string target = dir_.Write("target", "kept");
  const std::string link = Path("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would wait for ever

  // The target exists and is writable, so following the link would succeed; ELOOP shows that
  // kNoFollow stops at the link even with kCreate set.
  auto through_link = Open(link, kReadWrite | kCreate | kNoFollow, 0600);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), ELOOP);
  auto again = Open(target, kWrite | kCreate | kExclusive, 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), EEXIST);
  auto missing = Open(Path("missing"), kRead);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);

  // With kNonBlock a read-only open of a FIFO returns at once although nobody has it open for
  // writing.
  auto pipe = Open(fifo, kRead | kNonBlock);
  ASSERT_TRUE(pipe) << pipe.error();
  // No flag passed here asks for close-on-exec, so Open has to set it by itself.
  EXPECT_NE(::fcntl(*pipe, F_GETFD) & FD_CLOEXEC, 0) << "a child must not inherit the descriptor";
  EXPECT_TRUE(Close(*pipe));

  auto made = Open(Path("new"), kWrite | kCreate | kExclusive | kNoFollow, 0600);
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::fstat(*made, &st), 0);
  // The mask drops the file type bits and keeps the permissions. A umask can only clear bits, so
  // 0600 comes through the usual 022 or 077 unchanged.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The access mode is a value within the status flags, not a single bit, so it has to be cut out
  // with O_ACCMODE before it is compared.
  EXPECT_EQ(::fcntl(*made, F_GETFL) & O_ACCMODE, O_WRONLY);
  EXPECT_TRUE(Close(*made));
}

TEST_F(FileTest, InfoTellsEveryKindAndFollowsLinks) {
  const std::string regular = dir_.Write("a.txt", "twelve bytes");
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(regular.c_str(), Path("link").c_str()), 0);
  struct Case {
    std::string path;
    FileKind kind;
  } cases[] = {
      {regular, FileKind::kRegular},        {Path("folder"), FileKind::kFolder},
      {Path("fifo"), FileKind::kFifo},      {Path("link"), FileKind::kRegular},
      {"/dev/null", FileKind::kCharDevice},
  };
  // The link is expected to be kRegular, the kind of a.txt, because Info reports what the link
  // leads to.
  for (const Case& c : cases) {
    auto info = Info(c.path);
    ASSERT_TRUE(info) << c.path;
    EXPECT_EQ(info->kind, c.kind) << c.path;
  }
  EXPECT_TRUE(IsFolder(Path("folder")));
  EXPECT_FALSE(IsFolder(regular));
  EXPECT_FALSE(IsFolder(Path("missing")));

  struct stat st {};
  // chmod moves the change time, so it has to run before both the stat and the Info that are
  // compared below. The leading 4 is the set-user-ID bit: permissions must keep more than the
  // lower nine bits.
  ASSERT_EQ(::chmod(regular.c_str(), 04751), 0);
  ASSERT_EQ(::stat(regular.c_str(), &st), 0);
  auto info = Info(Path("link"));
  ASSERT_TRUE(info);
  // "twelve bytes" is 12 characters long; the size of the link itself would be the length of the
  // path it holds.
  EXPECT_EQ(info->size, 12u);
  EXPECT_EQ(info->permissions, 04751u);
  EXPECT_EQ(info->modified.sec, st.st_mtim.tv_sec);
  EXPECT_EQ(info->modified.nsec, st.st_mtim.tv_nsec);
  EXPECT_EQ(info->changed.sec, st.st_ctim.tv_sec);
  EXPECT_EQ(info->changed.nsec, st.st_ctim.tv_nsec);
  EXPECT_EQ(info->inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(info->device, static_cast<uint64_t>(st.st_dev));

  EXPECT_EQ(Info(Path("missing")).error(), ENOENT);
  // A regular file used as a folder within a path gives ENOTDIR, not the ENOENT of a missing name.
  EXPECT_EQ(Info(regular + "/below").error(), ENOTDIR);
  auto fd = Open(regular, kRead);
  ASSERT_TRUE(fd);
  auto of = InfoOf(*fd);
  ASSERT_TRUE(of);
  EXPECT_EQ(of->inode, info->inode);
  EXPECT_TRUE(Close(*fd));
  // Close leaves the old number in fd. Nothing has been opened since, so the number names no
  // descriptor and InfoOf gets EBADF.
  EXPECT_EQ(InfoOf(*fd).error(), EBADF);
}

TEST_F(FileTest, ReadingAtAnOffsetLeavesTheDescriptorWhereItWas) {
  const std::string path = dir_.Write("data", "0123456789");
  auto fd = Open(path, kRead);
  ASSERT_TRUE(fd);
  char buf[4] = {};
  ASSERT_EQ(ReadAt(*fd, buf, 3, 5).value_or(0), 3u);
  EXPECT_EQ(std::string(buf, 3), "567");
  // This read starts at byte 0, which proves that ReadAt at offset 5 did not move the position.
  ASSERT_EQ(Read(*fd, buf, 4).value_or(0), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  ASSERT_TRUE(Seek(*fd, 8));
  // From offset 8 only two of the ten bytes are left, so a request for 4 is answered with 2 and is
  // no error.
  ASSERT_EQ(Read(*fd, buf, 4).value_or(0), 2u);
  EXPECT_EQ(std::string(buf, 2), "89");
  // The fallback 99 keeps a failed read from passing for the 0 that marks the end.
  EXPECT_EQ(Read(*fd, buf, 4).value_or(99), 0u) << "the end reads as nothing";
  EXPECT_EQ(Write(*fd, "x", 1).error(), EBADF) << "opened for reading only";
  EXPECT_TRUE(Close(*fd));
}

TEST_F(FileTest, RemovingALinkKeepsItsTarget) {
  const std::string target = dir_.Write("target", "kept");
  ASSERT_EQ(::symlink(target.c_str(), Path("link").c_str()), 0);
  EXPECT_TRUE(Remove(Path("link")));
  EXPECT_TRUE(Info(target));
  EXPECT_EQ(Remove(Path("link")).error(), ENOENT);
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
  EXPECT_FALSE(Remove(Path("folder"))) << "a folder is not removed as a file";
  EXPECT_TRUE(IsFolder(Path("folder")));
}

TEST_F(FileTest, TheLockHoldsUntilTheDescriptorCloses) {
  const std::string path = dir_.Write("lock", "");
  auto held = Open(path, kReadWrite);
  ASSERT_TRUE(held);
  ASSERT_TRUE(Lock(*held));
  // flock ties a lock to the open file description. A second open makes a new one, so it competes
  // with held even inside one process, where a duplicate of held would share its lock.
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_TRUE(Close(*held));
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST_F(FileTest, AStreamsDescriptorAndOffsetAreTakenOverByACopy) {
  const std::string path = dir_.Write("data", "0123456789");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[3];
  ASSERT_EQ(std::fread(buf, 1, 3, f), 3u);
  // stdio may have read the whole file into its buffer, so the offset has to be the stream's
  // position, 3, and not the kernel's.
  EXPECT_EQ(OffsetOf(f), 3);
  auto copy = Duplicate(DescriptorOf(f));
  ASSERT_TRUE(copy);
  EXPECT_NE(*copy, DescriptorOf(f));
  EXPECT_NE(::fcntl(*copy, F_GETFD) & FD_CLOEXEC, 0);
  std::fclose(f);
  // A duplicate shares its file offset with the original, and the stream's buffering may have
  // moved that. The explicit seek makes the next read start at "3".
  ASSERT_TRUE(Seek(*copy, 3));
  ASSERT_EQ(Read(*copy, buf, 3).value_or(0), 3u);
  EXPECT_EQ(std::string(buf, 3), "345");
  EXPECT_TRUE(Close(*copy));
}

}  // namespace
}  // namespace kivo::fs
