// kivo started with some of its standard descriptors closed, as `kivo ... >&- 2>&-` starts it:
// the files it opens must not take their numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// With standard output closed the listing goes nowhere, as a shell's `>&-` means, and the run
// succeeds, rather than writing to whatever file the program has opened under number 1.
TEST(StandardStreamsE2E, AListingWithStandardOutputClosedSucceeds) {
  Home home;
  ASSERT_EQ(RunKivo(home, {"context", "create", "one", "--server", "https://127.0.0.1:9"}).status, 0);
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1}}) {
    Result r = RunKivoWithClosed(home, {"context", "ls"}, closed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// A child that kivo starts (the editor of an edit) inherits its standard descriptors: each that
// was closed at start is /dev/null, not a settings file kivo had open nor closed; and what kivo
// wrote to the configuration folder is only what it means to.
TEST(StandardStreamsE2E, ClosedStandardDescriptorsAreNullForTheRunAndItsChildren) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/users/u1", fakes::FakeResponse::Json(200, R"({"id":"u1","name":"Ann"})"));
  server.Reply("PATCH", "/api/v1/users/u1", fakes::FakeResponse::Text(204, ""));
  Home home;
  ASSERT_EQ(RunKivo(home, {"context", "create", "one", "--server", server.base_url()}).status, 0);
  const std::string seen = home.path() + "/seen";
  const std::string editor = home.path() + "/edit.sh";
  WriteFile(editor, "#!/bin/sh\nfor fd in 0 1 2; do echo \"$fd $(readlink /proc/$$/fd/$fd)\" >> '" + seen +
                        "'; done\nsed -i 's/\"Ann\"/\"Bea\"/' \"$1\"\n");
  ASSERT_EQ(::chmod(editor.c_str(), 0755), 0);
  const std::string contexts = ReadFile(home.path() + "/.kivo/contexts.yml");
  for (const std::vector<int>& closed :
       {std::vector<int>{0, 1, 2}, std::vector<int>{2}, std::vector<int>{1, 2}}) {
    std::filesystem::remove(seen);
    Result r = RunKivoWithClosed(home, With({"user", "edit", "u1"}, CloudFlags(server.base_url())), closed,
                                 {"EDITOR=" + editor, "SHELL=/bin/sh"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = ReadFile(seen);
    for (int fd : closed) {
      EXPECT_NE(text.find(std::to_string(fd) + " /dev/null\n"), std::string::npos) << fd << ":\n" << text;
    }
    EXPECT_EQ(ReadFile(home.path() + "/.kivo/contexts.yml"), contexts);
  }
  EXPECT_EQ(server.request_count(), 6u);
}

}  // namespace
}  // namespace kivo::e2e
