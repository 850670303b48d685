// Opening a program file the way the desktop does when the user starts it.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace zorla::platform {

// Starts `program` with `params` through `starter`: its window shown, no working folder of its
// own, nothing waited for. On posix a file the system can't run by itself (no interpreter line)
// is run as a shell script, as a shell would run it.
std::expected<void, SystemError> open_program(ProcessStarter& starter, const std::string& program,
                                              const std::vector<std::string>& params);

}  // namespace zorla::platform
