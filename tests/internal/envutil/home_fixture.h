// A temporary home folder for one test (KIVO_CLI_USER_HOME_DIR), and, once CaptureLog is
// called, the lines logged on the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/envutil/envutil.h"
#include "internal/envutil/logging.h"
#include "internal/log/capture.h"
#include "tests/fakes/certs.h"

namespace kivo::testing {

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("KIVO_CLI_USER_HOME_DIR");
    had_home_ = old != nullptr;
    if (old) old_home_ = old;
    setenv("KIVO_CLI_USER_HOME_DIR", home_.path().c_str(), 1);
  }
  void TearDown() override {
    capture_.reset();
    if (had_home_) {
      setenv("KIVO_CLI_USER_HOME_DIR", old_home_.c_str(), 1);
    } else {
      unsetenv("KIVO_CLI_USER_HOME_DIR");
    }
  }

  std::string Folder() const { return home_.path() + "/.kivo"; }
  std::string PathOf(const std::string& name) const { return Folder() + "/" + name; }
  bool FileExists(const std::string& name) const {
    struct stat st;
    return ::stat(PathOf(name).c_str(), &st) == 0;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(PathOf(name)).parent_path());
    std::ofstream(PathOf(name), std::ios::binary) << content;
  }
  static unsigned Mode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  // From now to the end of the test, what this thread logs is kept in logged_ instead of being
  // written, whatever the threshold.
  void CaptureLog() { capture_.emplace(logged_); }
  // The captured lines at a level.
  std::vector<std::string> Logged(int level) const {
    std::vector<std::string> out;
    for (const log::CapturedLine& l : logged_) {
      if (static_cast<int>(l.level) == level) out.push_back(l.message);
    }
    return out;
  }

  fakes::TempDir home_;
  std::vector<log::CapturedLine> logged_;

 private:
  bool had_home_ = false;
  std::string old_home_;
  std::optional<log::Capture> capture_;
};

// A home folder for an in-process run of the whole program, which must not look for a new
// release (that would dial out).
class RunHomeTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    setenv("KIVO_CLI_SKIP_UPDATE_CHECK", "true", 1);
  }
  void TearDown() override {
    unsetenv("KIVO_CLI_SKIP_UPDATE_CHECK");
    HomeTest::TearDown();
  }
};

}  // namespace kivo::testing
