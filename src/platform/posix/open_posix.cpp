/*
 * Splits the command-line text into arguments and starts the program directly, falling back to
 * /bin/sh only when that start fails with ENOEXEC.
 */
#include <cerrno>

#include "platform/cmdline.hpp"
#include "platform/open.hpp"

namespace zorla::platform {

std::expected<void, SystemError> open_program(ProcessStarter& starter, const std::string& program,
                                              const std::string& parameters) {
  const std::vector<std::string> params = split_windows_args(parameters);
  auto started = starter.start({.program = program, .args = params});
  if (started || started.error().code != ENOEXEC) return started;
  // The file becomes sh's script operand, and the split parameters follow it as $1 onward.
  std::vector<std::string> script_args{program};
  script_args.insert(script_args.end(), params.begin(), params.end());
  return starter.start({.program = "/bin/sh", .args = std::move(script_args)});
}

}  // namespace zorla::platform
