// The process's standard input holding a given text for as long as the object lives, so that an
// in-process run reads its input where the program reads it: from descriptor 0, which a piped or
// redirected run finds to be a file it may read. std::cin is marked with the descriptor, as the
// entry marks it, and stays so: it reads descriptor 0 whatever that holds.
#pragma once

#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string_view>

#include "platform/console/output.h"

namespace kivo::fakes {

class StandardInput {
 public:
  explicit StandardInput(std::string_view text) {
    saved_ = ::dup(STDIN_FILENO);
    int fd = ::memfd_create("stdin", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::lseek(fd, 0, SEEK_SET);
    Forget();
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
    console::MarkDescriptor(std::cin, STDIN_FILENO);
  }
  ~StandardInput() {
    Forget();
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    }
  }
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

 private:
  // What stdio and std::cin hold from the descriptor they read before (buffered bytes, the end
  // seen) must not leak into the next reader.
  static void Forget() {
    __fpurge(stdin);
    std::clearerr(stdin);
    std::cin.clear();
  }
  int saved_ = -1;
};

}  // namespace kivo::fakes
