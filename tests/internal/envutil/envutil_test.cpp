/*
 * Checks the helpers that find the user's home folder, join paths, read and write files in the
 * configuration folder, run an external editor and classify console streams. Many of them depend
 * on environment variables, which belong to the whole process, so the tests change these through a
 * guard object that puts the old state back at the end of its scope. Tests that touch
 * configuration files run on a fixture with a temporary home. They check permissions, links and
 * leftovers on the real file system as well as the returned values.
 */
#include "internal/envutil/envutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "internal/kivo.h"
#include "platform/console/console.h"
#include "platform/console/output.h"
#include "tests/internal/envutil/home_fixture.h"

namespace kivo::envutil {
namespace {

// Sets a variable for the life of the object, or removes it when value is null; an empty string
// sets it to empty. Two guards on one name may be nested, since they are destroyed in reverse
// order. The name is kept as a pointer, so it has to outlive the guard, as a literal does.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    // The old value is copied first because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    // Tells a variable that was empty from one that was not set, so the destructor can restore
    // either state.
    had_ = std::getenv(name) != nullptr;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvScope() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(HomeFolder, ProgramVariableThenDriveAndPathThenHome) {
  fakes::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/Users/me");
  std::string drive = dir.path();
  struct Case {
    const char* kivo_home;
    const char* drive;
    const char* path;
    const char* home;
    std::string want;
  } cases[] = {
      {"/k", drive.c_str(), "/Users/me", "/h", "/k"},
      {nullptr, drive.c_str(), "/Users/me", "/h", drive + "/Users/me"},
      {"", drive.c_str(), "/Users/me", "/h", drive + "/Users/me"},
      // a drive and path naming no folder fall back to the user's home
      {nullptr, drive.c_str(), "/Users/nobody", "/h", "/h"},
      {nullptr, "", "/Users/me", "/h", "/h"},
  };
  for (const auto& c : cases) {
    EnvScope a("KIVO_CLI_USER_HOME_DIR", c.kivo_home), b("HOMEDRIVE", c.drive), p("HOMEPATH", c.path),
        h("HOME", c.home);
    auto home = FindUserHomeDir();
    ASSERT_TRUE(home);
    EXPECT_EQ(*home, c.want);
  }
  EnvScope a("KIVO_CLI_USER_HOME_DIR", nullptr), b("HOMEDRIVE", nullptr), h("HOME", nullptr);
  EXPECT_FALSE(FindUserHomeDir());
}

// "2006/01/02 15:04:05 " and the rest.
bool StampedLine(const std::string& line, const std::string& rest) {
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  // Comparing the sizes first keeps substr and the indexing below within the line.
  if (line.size() != kShape.size() + rest.size() || line.substr(kShape.size()) != rest) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    // A "d" in the shape stands for one digit and other characters must match exactly. The numbers
    // are not checked for range, so month 99 would pass.
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

// The run ends at the entry, which says why on the run's own standard error; the process
// goes on.
TEST(HomeFolder, ARunWithoutOneEndsAtTheEntryWithTheFatalLine) {
  EnvScope a("KIVO_CLI_USER_HOME_DIR", nullptr), b("HOMEDRIVE", nullptr), h("HOME", nullptr);
  // The home folder is needed before a command is chosen: both version and an empty argument list
  // end with the same error.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"version"}, {}}) {
    std::ostringstream out, err;
    auto status = internal::ExecuteKivoCommand(args, out, err);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "$HOME is not defined");
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(StampedLine(err.str(), "Can't detect user's home directory: \"$HOME is not defined\"\n"))
        << err.str();
  }
}

TEST(SlashPaths, JoinAndCleanAsPathPackage) {
  struct Case {
    std::string a, b, want;
  } cases[] = {
      {"/home/me", ".kivo", "/home/me/.kivo"},
      {"/home/me/", ".kivo", "/home/me/.kivo"},
      {"C:\\Users\\me", ".kivo", "C:\\Users\\me/.kivo"},
      {"/a//b/./c/..", "x", "/a/b/x"},
      {"a", "../../b", "../b"},
      {"/", "..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinSlash(c.a, c.b), c.want) << c.a << " + " << c.b;
  EXPECT_EQ(CleanSlash(""), ".");
}

class ConfigFolderTest : public testing::HomeTest {};

TEST_F(ConfigFolderTest, FilesLiveUnderTheHomeVariable) {
  EXPECT_EQ(GetFilePath("contexts.yml"), home_.path() + "/.kivo/contexts.yml");
  EXPECT_FALSE(ConfigFileExists("contexts.yml"));
  auto missing = ReadConfigFile("contexts.yml");
  ASSERT_FALSE(missing);
  // The kind lets a caller tell a file that is not there from one that can't be read.
  EXPECT_EQ(missing.error().kind(), kNotExist);
}

TEST_F(ConfigFolderTest, WriteCreatesOwnerOnlyFolderAndFile) {
  ASSERT_TRUE(WriteConfigFile("contexts.yml", "a: 1\n"));
  EXPECT_EQ(Mode(Folder()), 0700u);
  EXPECT_EQ(Mode(PathOf("contexts.yml")), 0600u);
  EXPECT_EQ(*ReadConfigFile("contexts.yml"), "a: 1\n");
  // A file that existed with a wider mode becomes owner-only on rewrite.
  chmod(PathOf("contexts.yml").c_str(), 0644);
  ASSERT_TRUE(WriteConfigFile("contexts.yml", "a: 2\n"));
  EXPECT_EQ(Mode(PathOf("contexts.yml")), 0600u);
  EXPECT_EQ(ReadFile("contexts.yml"), "a: 2\n");
  // No temporary files are left beside it.
  int entries = 0;
  // The lock file may stay after a write, so it is not counted; contexts.yml itself makes the
  // expected 1.
  for (const auto& e : std::filesystem::directory_iterator(Folder()))
    entries += e.path().filename() != ".contexts.yml.lock";
  EXPECT_EQ(entries, 1);
}

TEST_F(ConfigFolderTest, WriteThroughASymbolicLinkKeepsTheLink) {
  fakes::TempDir elsewhere;
  std::string real = elsewhere.Write("real.yml", "old\n");
  ::mkdir(Folder().c_str(), 0700);
  // Renaming a new file over this path would replace the link and leave the old text in real.yml,
  // so both the link and the target's content are checked.
  ASSERT_EQ(symlink(real.c_str(), PathOf("contexts.yml").c_str()), 0);
  ASSERT_TRUE(WriteConfigFile("contexts.yml", "new\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(PathOf("contexts.yml")));
  std::ifstream in(real);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "new\n");
}

TEST_F(ConfigFolderTest, WriteErrors) {
  // A file where the folder should be.
  std::ofstream(Folder()) << "x";
  auto st = WriteConfigFile("contexts.yml", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "could not create .kivo folder in home directory: mkdir " + Folder() + ": not a directory");
  std::filesystem::remove(Folder());
  // A folder where the file should be.
  std::filesystem::create_directories(PathOf("contexts.yml"));
  // The failing step is a rename, so the new content had been written under another name first,
  // and the folder in the way is left as it was.
  st = WriteConfigFile("contexts.yml", "x");
  ASSERT_FALSE(st);
  EXPECT_TRUE(
      st.error().message().starts_with("could not write to '" + PathOf("contexts.yml") + "': rename "))
      << st.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(PathOf("contexts.yml")));
}

TEST_F(ConfigFolderTest, ExistsIsTrueWhenPropertiesCannotBeReadForAnotherReason) {
  ::mkdir(Folder().c_str(), 0700);
  // A loop of symbolic links cannot be resolved, which is not absence.
  ASSERT_EQ(symlink(PathOf("b").c_str(), PathOf("a").c_str()), 0);
  // Now a leads to b and b back to a, so looking up either one fails with an error other than "not
  // found".
  ASSERT_EQ(symlink(PathOf("a").c_str(), PathOf("b").c_str()), 0);
  EXPECT_TRUE(ConfigFileExists("a"));
  EXPECT_FALSE(ConfigFileExists("c"));
}

TEST_F(ConfigFolderTest, EditorEditsAPrivateTemporaryFileThatIsRemovedAfter) {
  fakes::TempDir tmp;
  // Both the edited file and the script's notes end up in this folder, where the test can look for
  // them.
  EnvScope t("TMPDIR", tmp.path().c_str());
  // The "editor" records the file's mode and name and appends to it.
  std::string script =
      tmp.Write("ed.sh",
                "#!/bin/sh\nstat -c %a \"$1\" > \"$(dirname \"$0\")/mode\"\n"
                "basename \"$1\" > \"$(dirname \"$0\")/name\"\nprintf ' edited' >> \"$1\"\n");
  chmod(script.c_str(), 0700);
  // With SHELL unset the editor is started through the default shell.
  EnvScope e("EDITOR", script.c_str()), s("SHELL", nullptr);
  auto out = EditStringInExternalEditor("{\"a\":1}");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "{\"a\":1} edited");
  std::ifstream mode(tmp.path() + "/mode"), name(tmp.path() + "/name");
  std::string m, n;
  mode >> m;
  name >> n;
  EXPECT_EQ(m, "600");
  EXPECT_TRUE(n.starts_with("kivo-cli-edit-temp-") && n.ends_with(".json")) << n;
  // The name noted by the script is the one way to know which temporary file to look for after it
  // has been removed.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/" + n));
}

TEST_F(ConfigFolderTest, FailingEditorIsAnErrorAndTheFileIsRemoved) {
  fakes::TempDir tmp;
  EnvScope t("TMPDIR", tmp.path().c_str());
  // EDITOR is run as shell text with the file name after it. The semicolon ends the exit command,
  // so the shell leaves with status 3 before it gets to the name.
  EnvScope e("EDITOR", "exit 3;"), s("SHELL", "/bin/sh");
  auto out = EditStringInExternalEditor("x");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "exit status 3");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  // This guard hides the earlier one on SHELL and is destroyed before it, so the original value
  // comes back in the end.
  EnvScope bad("SHELL", "/no/such/shell");
  auto missing = EditStringInExternalEditor("x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "fork/exec /no/such/shell: no such file or directory");
}

TEST(EditorConfig, LinuxDefaults) {
  // An empty SHELL is treated like an unset one and gives /bin/sh.
  EnvScope e("EDITOR", nullptr), s("SHELL", "");
  auto c = GetCurrentEditorConfig();
  EXPECT_EQ(c.shell, "/bin/sh");
  EXPECT_EQ(c.shell_switch, "-c");
  EXPECT_EQ(c.editor, "vi");
}

TEST(ConsoleTests, ReadersAndWriters) {
  std::istringstream in("x");
  std::ostringstream out;
  EXPECT_FALSE(IsStdinReadable(nullptr));
  // An in-memory stream holds text but has no descriptor mark, so it does not count as readable
  // standard input.
  EXPECT_FALSE(IsStdinReadable(&in));
  EXPECT_FALSE(IsOutputCharDevice(out));
  // Descriptors behind the tests of the standard streams.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A reader is asked by its mark, whatever object it is: one in memory has none.
  int null_in = open("/dev/null", O_RDONLY);
  std::istringstream piped, from_null, terminal;
  console::MarkDescriptor(piped, fds[0]);
  console::MarkDescriptor(from_null, null_in);
  console::MarkTerminal(terminal, true);
  // Input counts as readable when it comes from a pipe. The null device is a character device and
  // a terminal waits for a person, so both are refused.
  EXPECT_TRUE(IsStdinReadable(&piped));
  EXPECT_FALSE(IsStdinReadable(&from_null));
  EXPECT_FALSE(IsStdinReadable(&terminal));
  close(null_in);
  EXPECT_TRUE(console::IsPipeOrRegularFile(fds[0]));
  EXPECT_FALSE(console::IsCharDevice(fds[0]));
  EXPECT_FALSE(console::IsTerminal(fds[0]));
  // Reading a password needs a terminal, so on a pipe it fails.
  EXPECT_FALSE(console::ReadPassword(fds[0]));
  close(fds[0]);
  close(fds[1]);
  int null = open("/dev/null", O_RDONLY);
  EXPECT_TRUE(console::IsCharDevice(null));
  EXPECT_FALSE(console::IsPipeOrRegularFile(null));
  close(null);
  // An invalid descriptor gives false, just like one of another type.
  EXPECT_FALSE(console::IsCharDevice(-1));
  // A single quote can't be escaped inside single quotes, so the quoting is closed, an escaped
  // quote is added and the quoting is opened again.
  EXPECT_EQ(console::ShellQuote("a b'c"), "'a b'\\''c'");
}

}  // namespace
}  // namespace kivo::envutil
