/*
 * Implements the shared test helpers: a temp folder that removes itself, an app handle and a
 * process starter that record what they are given, a call whose responder stores its answer, and
 * file helpers. Each recorder guards its state with a mutex, so a test can read the records while
 * other threads add to them. PendingCall keeps its state behind a shared pointer, and each
 * responder it makes holds that pointer too.
 */
#include "support/support.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/system.hpp"

namespace zorla::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = platform::temp_dir() / ("zorla-test-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false for a name already in use, so another random name is tried
    // until one is new.
    if (fs::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& relative, std::string_view content,
                        bool executable) const {
  const auto full = path_ / relative;
  fs::create_directories(full.parent_path());
  {
    // The stream closes at the end of this block, before the permissions change below.
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  if (executable) {
    // replace sets exactly owner read, write and execute plus group read and execute; others get
    // nothing.
    fs::permissions(full, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
  }
  return full;
}

std::expected<void, std::string> RecordingApp::emit(std::string_view event, std::string payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload)});
  return {};
}

void RecordingApp::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

void RecordingApp::cleanup_before_exit() {
  std::lock_guard lock(mutex_);
  ++cleanups_;
}

int RecordingApp::cleanups() const {
  std::lock_guard lock(mutex_);
  return cleanups_;
}

std::vector<RecordingApp::Event> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<int> RecordingApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

PendingCall::PendingCall() : state_(std::make_shared<State>()) {}

shell::Call PendingCall::make(std::string name, base::Json args,
                              std::shared_ptr<shell::AppHandle> app) {
  auto state = state_;
  // The lambda holds its own copy of the shared state, which lives as long as the responder does,
  // even past this PendingCall.
  shell::Responder responder([state](bool ok, std::string json) {
    std::lock_guard lock(state->mutex);
    ++state->count;
    // A later answer overwrites the earlier one; count still shows how many came.
    state->answer = Answer{ok, std::move(json)};
    state->cv.notify_all();
  });
  return shell::Call{std::move(name), std::move(args), std::move(responder), std::move(app)};
}

std::optional<Answer> PendingCall::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // Returns nothing if no answer came within limit; the predicate also sees an answer that arrived
  // before the wait began.
  state_->cv.wait_for(lock, limit, [&] { return state_->answer.has_value(); });
  return state_->answer;
}

std::optional<Answer> PendingCall::peek() const {
  std::lock_guard lock(state_->mutex);
  return state_->answer;
}

int PendingCall::answers() const {
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

RecordingStarter::RecordingStarter(fs::path own_dir)
    : system_(platform::system_process_starter(std::move(own_dir))) {}

std::expected<void, platform::SystemError> RecordingStarter::start(
    const platform::ProcessSpec& spec) {
  {
    // The spec is recorded even when the start fails, and the lock is released before the system
    // call.
    std::lock_guard lock(mutex_);
    specs_.push_back(spec);
  }
  return system_->start(spec);
}

std::expected<platform::ProcessResult, platform::SystemError> RecordingStarter::run(
    const platform::ProcessSpec& spec) {
  {
    std::lock_guard lock(mutex_);
    specs_.push_back(spec);
  }
  return system_->run(spec);
}

std::vector<platform::ProcessSpec> RecordingStarter::specs() const {
  std::lock_guard lock(mutex_);
  return specs_;
}

std::string recorder_script(const fs::path& log) {
  std::string target(1, '\'');
  target += log.string();
  target += '\'';
  // Writing to log.part and then renaming it makes the log appear whole. With arguments "a b" and
  // "", the lines after the folder are [a b] and [].
  return "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > " + target +
         ".part\nmv " + target + ".part " + target + "\n";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::optional<std::string> wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Existence is checked before the deadline, so a file already there is read even with a zero
  // limit. The check repeats every 10 ms.
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return read_file(path);
}

}  // namespace zorla::test
