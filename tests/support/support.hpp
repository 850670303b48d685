// Helpers shared by the C++ tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "shell/call.hpp"
#include "shell/runtime.hpp"

namespace zorla::test {

// A fresh folder under the system's temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` (parents created); returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content,
                              bool executable = false) const;

 private:
  std::filesystem::path path_;
};

// An application handle that records events and exit requests, with a real task runtime.
class RecordingApp final : public shell::AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  std::expected<void, std::string> emit(std::string_view event, std::string payload) override;
  void request_exit(int code) override;
  shell::TaskRuntime& runtime() override { return runtime_; }
  const base::Json& updater_settings() const override { return updater_settings_; }
  void cleanup_before_exit() override;

  std::vector<Event> events() const;
  std::optional<int> exit_code() const;
  int cleanups() const;
  base::Json updater_settings_ = base::Json::object();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::optional<int> exit_code_;
  int cleanups_ = 0;
  shell::TaskRuntime runtime_;
};

// A call's answer as the page would receive it.
struct Answer {
  bool ok = false;
  std::string json;
};

// A call with a responder that stores its answer; `wait` blocks until it arrives.
class PendingCall {
 public:
  PendingCall();
  // A call of `name` with `args` (null: none) whose answers land here.
  shell::Call make(std::string name, base::Json args = nullptr,
                   std::shared_ptr<shell::AppHandle> app = nullptr);
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::optional<Answer> peek() const;
  int answers() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Answer> answer;
    int count = 0;
  };
  std::shared_ptr<State> state_;
};

// A process starter that records every spec it is given and hands it on to the system's
// starter, so a test sees both what was asked and what the started program received.
class RecordingStarter final : public platform::ProcessStarter {
 public:
  explicit RecordingStarter(std::filesystem::path own_dir);
  std::expected<void, platform::SystemError> start(const platform::ProcessSpec& spec) override;
  std::expected<platform::ProcessResult, platform::SystemError> run(
      const platform::ProcessSpec& spec) override;
  std::vector<platform::ProcessSpec> specs() const;

 private:
  mutable std::mutex mutex_;
  std::vector<platform::ProcessSpec> specs_;
  std::unique_ptr<platform::ProcessStarter> system_;
};

// A shell script that writes its working folder and then each argument in brackets, one a
// line, to `log` (all at once, so a reader never sees half of it).
std::string recorder_script(const std::filesystem::path& log);

// A ZIP archive holding these files (name, content), in this order; not in the Windows build.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files);

// The whole content of a file; empty when it can't be read.
std::string read_file(const std::filesystem::path& path);

// The content of `path` once it exists, waiting up to `limit`; nothing if it never appears.
std::optional<std::string> wait_for_file(
    const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace zorla::test
