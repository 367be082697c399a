// Runs the built binary with a temporary home folder, as a user would.
#pragma once

#include <string>
#include <vector>

namespace kivo::e2e {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class Home {
 public:
  Home();
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs kivo with `args`, standard input from `stdin_text` (or /dev/null when empty) and the
// environment of the test plus the temporary home and KIVO_CLI_SKIP_UPDATE_CHECK=true.
Result RunKivo(const Home& home, const std::vector<std::string>& args, const std::string& stdin_text = "",
               const std::vector<std::string>& extra_env = {});

}  // namespace kivo::e2e
