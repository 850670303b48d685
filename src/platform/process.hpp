// Starting programs: by path, or by bare name through the program search; detached or waited
// for, with the output optionally captured.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorla::platform {

// Windows' flag for a child without a console window; carried through, meaningless on posix.
inline constexpr uint32_t CREATE_NO_WINDOW = 0x08000000;

struct ProcessSpec {
  std::string program{};  // a path (with a folder part) used as is, or a bare name to search for
  std::vector<std::string> args{};
  std::optional<std::string> working_dir{};  // none: the launcher's own
  uint32_t creation_flags = 0;
  bool capture_output = false;  // stdout and stderr through pipes, read concurrently
  bool null_stdin = false;      // stdin from the null device
};

// An operating-system failure in the system's own words: the message followed by
// " (os error N)", or "program not found" when the program search found nothing.
struct SystemError {
  int code = 0;
  std::string text;
};

struct ProcessResult {
  int32_t exit_code = 0;  // a signal's death on posix reads as minus the signal number
  std::string out;
  std::string err;
};

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Starts the program and lets it go at once: nothing waits for it or learns its exit code.
  virtual std::expected<void, SystemError> start(const ProcessSpec& spec) = 0;
  // Starts the program and waits for it to end, without a time limit.
  virtual std::expected<ProcessResult, SystemError> run(const ProcessSpec& spec) = 0;
};

// The operating system's starter. Bare names are looked for in `own_dir` first (the launcher's
// own folder, where the stand-in programs live), then in the system's search path; never in the
// current folder.
std::unique_ptr<ProcessStarter> system_process_starter(std::filesystem::path own_dir);

// The system's error text for an error code: the message and " (os error N)".
SystemError system_error(int code);

}  // namespace zorla::platform
