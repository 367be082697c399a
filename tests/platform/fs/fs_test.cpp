// The one reader and the one writer of files, against each kind of thing a path can name.
#include "platform/fs/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "tests/fakes/certs.h"

namespace kivo::fs {
namespace {

std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t ModeOf(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class FsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  // A failed rename of the file at target over a folder names the temporary it could not
  // rename and the target: "rename DIR/.NAME.kivo-<16 hex digits> DIR/NAME: is a directory".
  bool NamesTheTemporary(const std::string& message, const std::string& target) const {
    const std::string head = "rename " + Path("." + std::filesystem::path(target).filename().string() + ".kivo-");
    const std::string tail = " " + target + ": is a directory";
    if (message.size() != head.size() + 16 + tail.size()) return false;
    if (!message.starts_with(head) || !message.ends_with(tail)) return false;
    return std::all_of(message.begin() + head.size(), message.begin() + head.size() + 16,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c); });
  }
  std::vector<std::string> Names() const { return dir_.Names(); }
  fakes::TempDir dir_;
};

TEST_F(FsTest, ReadingTakesBoundedRegularFilesOnlyAndNeverWaits) {
  std::string regular = dir_.Write("a.txt", "twelve bytes");
  std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would wait for ever
  std::string zero = Path("zero");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  ::mkdir(Path("folder").c_str(), 0700);
  struct Case {
    std::string path;
    size_t max;
    std::string error;  // empty: read
    std::string kind;
  } cases[] = {
      {regular, 12, "", ""},
      {regular, 11, "read " + regular + ": file is larger than 11 bytes", "os"},
      {Path("missing"), 100, "open " + Path("missing") + ": no such file or directory", "not-exist"},
      {Path("folder"), 100, "read " + Path("folder") + ": is a directory", "os"},
      {fifo, 100, "read " + fifo + ": not a regular file", "os"},
      {zero, 100, "read " + zero + ": not a regular file", "os"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = ReadRegularFile(c.path, c.max);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, "twelve bytes");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(r.error().kind(), c.kind);
  }
  EXPECT_EQ(ReadFailure("could not find x", ReadRegularFile(Path("missing")).error()).message(),
            "could not find x");
  EXPECT_EQ(ReadFailure("could not find x", ReadRegularFile(fifo).error()).message(),
            "could not find x: read " + fifo + ": not a regular file");
}

TEST_F(FsTest, ModesAreSetKeptOrTakenFromTheUmask) {
  struct OpenUmask {
    mode_t old = ::umask(0);
    ~OpenUmask() { ::umask(old); }
  } open_umask;
  struct Case {
    const char* name;
    mode_t before;  // 0: no file yet
    WriteOptions options;
    mode_t after;
  } cases[] = {
      {"exact-new", 0, {.mode = 0600}, 0600},
      {"exact-over-wider", 0644, {.mode = 0600}, 0600},
      {"kept", 0640, {.keep_mode = true}, 0640},
      {"kept-new", 0, {.keep_mode = true}, 0666},
      {"umask", 0600, {}, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) {
      dir_.Write(c.name, "old");
      ::chmod(Path(c.name).c_str(), c.before);
    }
    ASSERT_TRUE(WriteFile(Path(c.name), "new", c.options));
    EXPECT_EQ(Slurp(Path(c.name)), "new");
    EXPECT_EQ(ModeOf(Path(c.name)), c.after);
  }
  EXPECT_EQ(Names().size(), std::size(cases));  // no temporary file is left beside them
}

TEST_F(FsTest, LinksAreFollowedOrReplacedAsAsked) {
  fakes::TempDir elsewhere;
  std::string target = elsewhere.Write("target", "old");
  ASSERT_EQ(::symlink(target.c_str(), Path("followed").c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), Path("replaced").c_str()), 0);
  ASSERT_EQ(::symlink("later", Path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop", Path("loop").c_str()), 0);

  ASSERT_TRUE(WriteFile(Path("followed"), "through the link"));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("followed")));
  EXPECT_EQ(Slurp(target), "through the link");

  ASSERT_TRUE(WriteFile(Path("replaced"), "in its place", {.links = Links::kReplace}));
  EXPECT_FALSE(std::filesystem::is_symlink(Path("replaced")));
  EXPECT_EQ(Slurp(Path("replaced")), "in its place");
  EXPECT_EQ(Slurp(target), "through the link");

  ASSERT_TRUE(WriteFile(Path("dangling"), "created"));
  EXPECT_EQ(Slurp(Path("later")), "created");

  auto looped = WriteFile(Path("loop"), "x");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().message(), "open " + Path("loop") + ": too many levels of symbolic links");
  EXPECT_EQ(Names(), (std::vector<std::string>{"dangling", "followed", "later", "loop", "replaced"}));
}

TEST_F(FsTest, NoFileTakesThePlaceOfAFifoOrADeviceBehindALink) {
  // A rename would put the file where the FIFO or the device is, for every program that uses it.
  fakes::TempDir elsewhere;
  const std::string fifo = elsewhere.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), Path("to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", Path("to-null").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    Links links;
  } cases[] = {{Path("to-fifo"), Links::kFollow}, {Path("to-null"), Links::kFollow}, {Path("fifo"), Links::kFollow},
               {Path("fifo"), Links::kReplace}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = WriteFile(c.path, "x", {.links = c.links});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "write " + c.path + ": not a regular file");
  }
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(::lstat(Path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Names(), (std::vector<std::string>{"fifo", "to-fifo", "to-null"}));
}

TEST_F(FsTest, ATargetIsReplacedOnlyByACommit) {
  std::string target = dir_.Write("t", "old");
  {
    auto f = PendingFile::Create(target);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("abandoned"));
    EXPECT_EQ(Names().size(), 2u);  // the temporary beside the target
  }
  {
    auto f = PendingFile::Create(target);
    ASSERT_TRUE(f->Write("aborted"));
    f->Abort();
    EXPECT_FALSE(f->Commit());
  }
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"t"});

  // A folder in the file's place cannot be replaced; the error names it and nothing is left.
  ::mkdir(Path("folder").c_str(), 0700);
  auto st = WriteFile(Path("folder"), "x");
  ASSERT_FALSE(st);
  EXPECT_TRUE(NamesTheTemporary(st.error().message(), Path("folder"))) << st.error().message();
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "t"}));
}

// Runs `write` (which leaves files being written beside the folder's file t) in a child for each
// signal that ends a run from a terminal or a service manager, sends the signal once `write` has
// returned, and checks that the child ended by it and left t alone in the folder, as it was.
void ExpectEachSignalRemovesWhatIsBeingWritten(const fakes::TempDir& dir, size_t names_while_writing,
                                               const std::function<bool()>& write) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      if (!write()) ::_exit(3);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(dir.Names().size(), names_while_writing);
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"t"});
    EXPECT_EQ(Slurp(dir.path() + "/t"), "old");
  }
}

// The signals that end a run from a terminal or a service manager each remove a file being
// written, and the run still ends by that signal.
TEST_F(FsTest, ASignalRemovesTheFileBeingWritten) {
  std::string target = dir_.Write("t", "old");
  ExpectEachSignalRemovesWhatIsBeingWritten(dir_, 2, [&] {
    auto f = PendingFile::Create(target);
    if (!f || !f->Write("partial")) return false;
    // Kept open (and guarded) while the child waits for the signal.
    static std::optional<PendingFile> held;
    held = std::move(*f);
    return true;
  });
}

// A batch holds a group of files until it renames them, more than a handful at once: a signal
// removes each of them.
TEST_F(FsTest, ASignalRemovesEveryFileOfABatch) {
  std::string target = dir_.Write("t", "old");
  constexpr int kFiles = 200;
  ExpectEachSignalRemovesWhatIsBeingWritten(dir_, kFiles + 1, [&] {
    // Room for the whole group: a batch puts its files in place once a quarter of what the
    // process may open are written.
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4 * kFiles + 64));
    ::setrlimit(RLIMIT_NOFILE, &limit);
    static std::optional<FileBatch> held;
    held.emplace();
    for (int i = 0; i < kFiles - 1; ++i) {
      if (!held->Add(Path("f" + std::to_string(i)), "partial")) return false;
    }
    return held->Add(target, "new").has_value();
  });
}

TEST_F(FsTest, ABatchPlacesEveryFileItCanAndNamesTheOthers) {
  dir_.Write("same", "kept");
  dir_.Write("changed", "old");
  ::mkdir(Path("folder").c_str(), 0700);
  std::vector<FileBatch::Failure> failures;
  {
    FileBatch batch;
    ASSERT_TRUE(batch.Add(Path("same"), "kept", {.links = Links::kReplace}));
    ASSERT_TRUE(batch.Add(Path("changed"), "first", {.links = Links::kReplace}));
    ASSERT_TRUE(batch.Add(Path("folder"), "x", {.links = Links::kReplace}));
    ASSERT_TRUE(batch.Add(Path("new"), "n", {.links = Links::kReplace}));
    // The later of two writes of one file is the one put in place, even when it is what the
    // file held before.
    ASSERT_TRUE(batch.Add(Path("changed"), "second", {.links = Links::kReplace}));
    ASSERT_TRUE(batch.Add(Path("new"), "m", {.links = Links::kReplace}));
    ASSERT_TRUE(batch.Add(Path("same"), "dropped", {.links = Links::kReplace}));
    ASSERT_TRUE(batch.Add(Path("same"), "kept", {.links = Links::kReplace}));
    // Nothing is in place before the commit.
    EXPECT_EQ(Slurp(Path("changed")), "old");
    EXPECT_FALSE(std::filesystem::exists(Path("new")));
    failures = batch.Commit();
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].path, Path("folder"));
  EXPECT_TRUE(NamesTheTemporary(failures[0].error.message(), Path("folder"))) << failures[0].error.message();
  EXPECT_EQ(Slurp(Path("same")), "kept");
  EXPECT_EQ(Slurp(Path("changed")), "second");
  EXPECT_EQ(Slurp(Path("new")), "m");
  EXPECT_EQ(Names(), (std::vector<std::string>{"changed", "folder", "new", "same"}));
}

TEST_F(FsTest, PathsOthersControlAreNamedWithTheReason) {
  std::string mine = Path("mine"), open = Path("open"), shared = Path("shared"), theirs = Path("theirs");
  for (const auto& p : {mine, open, shared, theirs}) ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
  ::chmod(open.c_str(), 0777);
  EXPECT_TRUE(CheckPrivate(mine));
  EXPECT_TRUE(CheckPrivate(Path("missing")));
  auto others = CheckPrivate(open);
  ASSERT_FALSE(others);
  EXPECT_EQ(others.error().message(), "'" + open + "' is writable by others");
  EXPECT_EQ(others.error().kind(), kUnsafe);
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user or group needs root";
  ASSERT_EQ(::chown(shared.c_str(), 0, 65534), 0);
  ::chmod(shared.c_str(), 0770);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  auto group = CheckPrivate(shared);
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error().message(), "'" + shared + "' is writable by the group nogroup");
  auto owner = CheckPrivate(theirs);
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().message(), "'" + theirs + "' is owned by another user (nobody)");
  // Root's own primary group has no other members: writable by it is still private.
  ::chmod(mine.c_str(), 0770);
  EXPECT_TRUE(CheckPrivate(mine));
}

}  // namespace
}  // namespace kivo::fs
