// The install pipeline: fetch the latest release, download and verify its installer, save and
// run it, answer the app's fresh state.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "commands/services.hpp"
#include "platform/lock.hpp"
#include "platform/process.hpp"
#include "shell/call.hpp"

namespace zorla::commands {

// True while an install of this process runs; the uninstall commands refuse to start meanwhile.
// Installs of the user's other launcher processes are kept out by a lock the install takes too.
inline std::atomic<bool> INSTALL_RUNNING{false};

// The folder of the downloaded installers and of that lock: the user's own, in the temporary
// folder.
std::filesystem::path installers_folder(const Services& services);

// For a removal of the app or of the launcher, from its check until its uninstaller has started:
// "An install is still running." while an install of this process or of another of the user's
// launcher processes runs; otherwise the lock (when there is one to take), which keeps every
// install out until it goes. An uninstaller that runs on after that doesn't hold installs back.
std::expected<std::optional<platform::ProcessLock>, std::string> keep_installs_out(
    const Services& services);

// A download progress event is due when more than this many bytes arrived since the last one.
inline constexpr uint64_t PROGRESS_STEP = 262144;

// Decides, chunk by chunk, when a download progress event is due: after more than
// PROGRESS_STEP bytes since the last one, or when the count reaches the announced total.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(uint64_t total) : total_(total) {}
  bool due(uint64_t done) {
    if (done - reported_ <= PROGRESS_STEP && done != total_) return false;
    reported_ = done;
    return true;
  }

 private:
  uint64_t total_;
  uint64_t reported_ = 0;
};

// "{id}-{version}-setup.exe", or a sentence when the version would not make a plain file name
// inside the installers' folder.
std::expected<std::string, std::string> installer_file_name(std::string_view id,
                                                            std::string_view version);

// Any failure to write the installer file, in the user's words.
std::expected<void, std::string> map_save_error(
    const std::expected<void, platform::SystemError>& written);

// Runs the installer silently and waits for it: its exit code, or the system's error.
std::expected<int32_t, platform::SystemError> run_installer(platform::ProcessStarter& processes,
                                                            std::filesystem::path path);

// `run_installer` on the runtime's blocking pool.
std::future<std::expected<int32_t, platform::SystemError>> spawn_installer(
    shell::TaskRuntime& runtime, platform::ProcessStarter& processes, std::filesystem::path path);

// The whole install of the app `id`, from taking INSTALL_RUNNING to the JSON of the app's
// fresh state; every failure is one sentence.
std::expected<std::string, std::string> install(const Services& services, shell::AppHandle& app,
                                                std::string id);

}  // namespace zorla::commands
