// The errors of failed operating-system calls, worded as Go words them. The file layer and the
// console both report through these, so they sit below both.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace kivo::errors {

// The error text of errno value err as Go prints it ("no such file or directory").
std::string ErrnoText(int err);
// An error "op path: reason" of kind "not-exist" for ENOENT and "os" otherwise, with the errno
// as its code.
Error OsError(std::string_view op, std::string_view path, int err);

}  // namespace kivo::errors
