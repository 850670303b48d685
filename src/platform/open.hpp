// Opening a program file the way the desktop does when the user starts it.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace zorla::platform {

// Starts `program` with `parameters`, one command-line text exactly as the program is to get it,
// through `starter`: its window shown, no working folder of its own, nothing waited for. Posix
// programs get the arguments a Windows program would read from the text, and a file the system
// can't run by itself (no interpreter line) is run as a shell script, as a shell would run it.
std::expected<void, SystemError> open_program(ProcessStarter& starter, const std::string& program,
                                              const std::string& parameters);

}  // namespace zorla::platform
