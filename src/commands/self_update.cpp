// The launcher's own update through the shell's self-update facility.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "base/identity.hpp"
#include "base/json.hpp"
#include "commands/bodies.hpp"
#include "shell/updater.hpp"

namespace zorla::commands {

namespace {

// Tells every page how the launcher's own update stands: "running" or "failed", for `version`.
// Its delivery changes nothing about the update, so the outcome is dropped.
void emit_self_update(shell::AppHandle& app, std::string_view version, std::string_view stage) {
  (void)app.emit("self_update",
                 base::to_json_text(base::Json{{"version", version}, {"stage", stage}}));
}

// The self-update attempts under way, from their check to their end. A page that loads afresh
// while one runs (its web process ended, or a reload) learns of it here rather than from a check
// of its own, which would compete with the attempt's check and download on a slow link. The pages
// are told under the record's lock, so none hears "running" after the last "failed".
class Attempt {
 public:
  Attempt() {
    std::lock_guard lock(mutex_);
    ++checking_;
  }
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() {
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::checking) --checking_;
    if (stage_ == Stage::running) --running_;
    changed_.notify_all();
  }

  // The check found `version`: the attempt now downloads and installs it.
  void found(std::string version) {
    std::lock_guard lock(mutex_);
    --checking_;
    ++running_;
    version_ = std::move(version);
    stage_ = Stage::running;
    changed_.notify_all();
  }

  // Ends this attempt, which failed; when no other runs, every page hears so.
  void fail(shell::AppHandle& app) {
    std::lock_guard lock(mutex_);
    if (stage_ != Stage::running) return;
    stage_ = Stage::ended;
    if (--running_ == 0) emit_self_update(app, version_, "failed");
    changed_.notify_all();
  }

  // The version that a running attempt installs, told to every page as running; nothing when no
  // attempt runs. An attempt's check that is still out is waited for; it ends by the stall rule.
  static std::optional<std::string> tell_running(shell::AppHandle& app) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [] { return checking_ == 0 || running_ > 0; });
    if (running_ == 0) return std::nullopt;
    emit_self_update(app, version_, "running");
    return version_;
  }

 private:
  enum class Stage { checking, running, ended };
  Stage stage_ = Stage::checking;
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline int checking_ = 0;
  static inline int running_ = 0;
  static inline std::string version_;
};

std::expected<shell::Updater, std::string> set_up_updater(const Services& services,
                                                          const shell::Call& call) {
  return shell::Updater::set_up(*call.app, {.current_version = std::string(LAUNCHER_VERSION),
                                            .user_agent = std::string(USER_AGENT),
                                            .extra_ca_file = services.trusted_ca_file,
                                            .temp_dir = services.temp_dir,
                                            .processes = services.processes,
                                            .stall = services.limits.download_stall,
                                            .stall_bytes = services.limits.download_stall_bytes});
}

void launcher_update(const Services& services, shell::Call& call) {
  auto updater = set_up_updater(services, call);
  if (!updater) return call.responder.fail(updater.error());
  if (auto version = Attempt::tell_running(*call.app)) return call.responder.answer_text(*version);
  // A failed check is told apart from "nothing newer", so the page never calls the launcher up
  // to date when it couldn't ask.
  auto found = updater->check();
  if (!found) return call.responder.fail(found.error());
  if (*found) return call.responder.answer_text((*found)->version);
  call.responder.answer_null();
}

void launcher_install_update(const Services& services, shell::Call& call) {
  auto updater = set_up_updater(services, call);
  if (!updater) return call.responder.fail(updater.error());
  Attempt attempt;
  auto found = updater->check();
  if (!found) return call.responder.fail(found.error());
  if (!*found) return call.responder.fail("Already up to date.");
  attempt.found((*found)->version);
  // Returns only when the update could not be installed; otherwise the process has ended.
  const std::string failure = updater->download_and_install(*call.app, **found, {}, {});
  // A page that loaded since the call was made gets its card back, ready to try again.
  attempt.fail(*call.app);
  call.responder.fail(failure);
}

}  // namespace

bool launcher_update_command(const Services& services, shell::Call& call) {
  start_task(services, call, launcher_update);
  return true;
}

bool launcher_install_update_command(const Services& services, shell::Call& call) {
  start_task(services, call, launcher_install_update);
  return true;
}

}  // namespace zorla::commands
