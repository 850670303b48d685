#include "commands/install.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/identity.hpp"
#include "base/minisign.hpp"
#include "base/utf8.hpp"
#include "commands/bodies.hpp"
#include "commands/install_record.hpp"
#include "commands/installed.hpp"
#include "commands/progress.hpp"
#include "commands/release.hpp"
#include "commands/state.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "platform/system.hpp"

namespace zorla::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view DID_NOT_START = "The download didn't start. Try again.";
constexpr std::string_view BROKE_OFF = "The download stopped part way. Try again.";
constexpr std::string_view NO_MEMORY = "There isn't enough memory for this download.";
constexpr std::string_view JOB_LOST = "The installer's run ended without a result.";

constexpr std::string_view ANOTHER_INSTALL = "Another install is still running.";
constexpr std::string_view STILL_INSTALLING = "An install is still running.";
// An installer can end well and still leave nothing installed (it failed quietly, or something
// removed the app right after it): success is only ever answered for an app that is there.
constexpr std::string_view NOT_INSTALLED = "The installer ended, but the app isn't installed.";
// Kept in the installers' folder for good: deleting it while another process is about to lock it
// would let that process and the next one both in.
constexpr std::string_view INSTALL_LOCK_NAME = "install.lock";
constexpr std::string_view INSTALLER_SUFFIX = "-setup.exe";

// Owns the install for this process (INSTALL_RUNNING, which the uninstall commands read) and for
// every other launcher process of the user (a lock on a file in the installers' folder): two
// launchers would otherwise write and run the same installer file at once. Both go back when it
// goes out of scope, so every path after taking it, an exception's included, lets the next
// install in; the system lets the lock go when a launcher ends, however it ends.
class InstallGuard {
 public:
  static std::expected<InstallGuard, std::string> take(const fs::path& folder) {
    if (INSTALL_RUNNING.exchange(true)) return std::unexpected(std::string(ANOTHER_INSTALL));
    // Gives the flag back on every road below that doesn't end with the lock held.
    InstallGuard guard;
    if (auto made = platform::create_private_folder(folder); !made) {
      return std::unexpected(made.error().text);
    }
    auto lock = platform::ProcessLock::try_take(folder / INSTALL_LOCK_NAME);
    if (!lock) return std::unexpected(lock.error().text);
    if (!*lock) return std::unexpected(std::string(ANOTHER_INSTALL));
    guard.lock_.emplace(std::move(**lock));
    return guard;
  }
  InstallGuard(InstallGuard&& other) noexcept
      : owned_(std::exchange(other.owned_, false)), lock_(std::move(other.lock_)) {}
  InstallGuard(const InstallGuard&) = delete;
  InstallGuard& operator=(const InstallGuard&) = delete;
  InstallGuard& operator=(InstallGuard&&) = delete;
  ~InstallGuard() {
    // The lock goes first: an install of this process let in by the flag must find it free.
    lock_.reset();
    if (owned_) INSTALL_RUNNING.store(false);
  }

 private:
  InstallGuard() = default;
  bool owned_ = true;
  std::optional<platform::ProcessLock> lock_;
};

// Installers an earlier run left in the folder: one closed or killed while its installer ran, or
// one of an older release. Called only under the guard, so no running install's file is among
// them.
void remove_leftover_installers(const fs::path& folder) {
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (platform::utf8_text(it->path().filename()).ends_with(INSTALLER_SUFFIX)) {
      leftovers.push_back(it->path());
    }
  }
  for (const auto& path : leftovers) platform::remove_plain_file(path);
}

bool is_error_status(long status) {
  return status >= 400 && status <= 599;
}

// Hashes a download on a thread of its own while it arrives, so a prehashed signature is checked
// without a second pass over the bytes once the body is in. It reads the buffer from another
// thread, so it serves only a buffer that never moves: one reserved to its whole length.
class DigestFollower {
 public:
  explicit DigestFollower(const char* data) : data_(data), thread_([this] { follow(); }) {}
  DigestFollower(const DigestFollower&) = delete;
  DigestFollower& operator=(const DigestFollower&) = delete;
  ~DigestFollower() { stop(); }

  // The first `size` bytes are in place.
  void arrived(size_t size) {
    {
      std::lock_guard lock(mutex_);
      size_ = size;
    }
    changed_.notify_one();
  }

  // The digest of the bytes that arrived, once it has caught up with them.
  base::Blake2bDigest finish() {
    stop();
    return digest_;
  }

 private:
  void follow() {
    base::Blake2b512 hash;
    size_t hashed = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return size_ > hashed || closed_; });
      const size_t size = size_;
      if (size == hashed) break;
      lock.unlock();
      hash.update(std::string_view(data_ + hashed, size - hashed));
      hashed = size;
      lock.lock();
    }
    digest_ = hash.finish();
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

  const char* data_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t size_ = 0;
  bool closed_ = false;
  base::Blake2bDigest digest_{};
  std::thread thread_;
};

struct Download {
  std::string bytes;
  std::optional<base::Blake2bDigest> digest{};  // of `bytes`, when it was hashed on arrival
};

// The whole body in memory, reporting progress as it arrives.
std::expected<Download, std::string> download(const Services& services, shell::AppHandle& app,
                                              std::string_view id, const std::string& url) {
  auto client = http_client(services.limits, services.trusted_ca_file);
  std::string buffer;
  std::optional<DigestFollower> follower;
  uint64_t total = 0;
  ProgressThrottle throttle(0);
  bool out_of_memory = false;
  auto head = client.get(
      {.url = url,
       .stall_limit = services.limits.download_stall,
       .stall_bytes = services.limits.download_stall_bytes},
      [&](const base::HttpHead& h) {
        if (is_error_status(h.status)) return false;
        total = h.content_length.value_or(0);
        throttle = ProgressThrottle(total);
        try {
          // Reserved once, so appending never moves a large download around.
          buffer.reserve(total);
        } catch (const std::exception&) {
          out_of_memory = true;
          return false;
        }
        if (total > 0) follower.emplace(buffer.data());
        return true;
      },
      [&](std::string_view chunk) {
        // The client never delivers more than an announced length, so a followed buffer
        // never grows past what was reserved.
        try {
          buffer.append(chunk);
        } catch (const std::exception&) {
          out_of_memory = true;
          return false;
        }
        if (follower) follower->arrived(buffer.size());
        if (throttle.due(buffer.size())) {
          emit_progress(app, id, "download", buffer.size(), total);
        }
        return true;
      });
  if (out_of_memory) return std::unexpected(std::string(NO_MEMORY));
  if (!head) {
    // A server that goes quiet has stopped the download, whether or not its answer's head came.
    const bool started = head.error().kind != base::HttpFailure::no_head || head.error().stalled;
    return std::unexpected(std::string(started ? BROKE_OFF : DID_NOT_START));
  }
  if (is_error_status(head->status)) return std::unexpected(std::string(DID_NOT_START));
  Download result;
  if (follower) result.digest = follower->finish();
  follower.reset();
  result.bytes = std::move(buffer);
  return result;
}

std::expected<void, std::string> verify(const AppInfo& app, const ReleaseInfo& release,
                                        const Download& download) {
  const auto checked =
      base::verify_minisign(download.bytes, base::trim_unicode_space(release.signature),
                            app.public_key, download.digest ? &*download.digest : nullptr);
  if (checked) return {};
  switch (checked.error()) {
    case base::MinisignFailure::bad_key:
      return std::unexpected("bad key");
    case base::MinisignFailure::unreadable_signature:
      return std::unexpected("The download's signature is unreadable.");
    case base::MinisignFailure::check_failed:
      break;
  }
  return std::unexpected("The download failed its signature check, so it wasn't installed.");
}

// Every step from the app's record to the installer's end. All working state (release, buffer,
// paths) lives here and is gone when it returns.
std::expected<void, std::string> run_pipeline(const Services& services, shell::AppHandle& app,
                                              const std::string& id, const fs::path& folder) {
  auto info = find_app(services.apps, id);
  if (!info) return std::unexpected(info.error());
  const AppInfo& record = **info;
  auto release = fetch_release(record, services.limits, services.trusted_ca_file);
  if (!release) return std::unexpected(release.error());

  auto name = installer_file_name(record.id, release->version);
  if (!name) return std::unexpected(name.error());
  const fs::path path = folder / platform::utf8_path(*name);
  // Whatever is at the installer's name (a folder, a link, a file) would make the save fail
  // after the whole download; it goes now, under the guard. A link goes as a link: what it
  // points to is never touched.
  if (!platform::remove_entry(path)) return std::unexpected("Couldn't save the installer.");

  emit_progress(app, id, "download", 0, 0);
  auto buffer = download(services, app, id, release->url);
  if (!buffer) return std::unexpected(buffer.error());

  emit_progress(app, id, "verify", 0, 0);
  if (auto verified = verify(record, *release, *buffer); !verified) return verified;

  // However the install ends, its installer doesn't stay: a partly written one would keep the
  // disk full, and one that ran or couldn't start is of no further use.
  platform::FileCleanup installer_file(path);
  // Only verified bytes are ever written, so an unsigned file never exists where an installer
  // is run from.
  if (auto saved = map_save_error(platform::write_whole_file(path, buffer->bytes, true)); !saved) {
    return saved;
  }
  // A long-running installer must not keep the download's memory.
  std::string().swap(buffer->bytes);

  emit_progress(app, id, "install", 0, 0);
  auto job = spawn_installer(app.runtime(), services.processes, path);
  std::expected<int32_t, platform::SystemError> exit_code;
  try {
    exit_code = job.get();
  } catch (const std::exception&) {
    return std::unexpected(std::string(JOB_LOST));
  }
  if (!exit_code) return std::unexpected("Windows didn't let the installer start.");
  if (*exit_code != 0) {
    return std::unexpected("The installer stopped (code " + std::to_string(*exit_code) + ").");
  }
  // Looked at under the guard, where no removal of any of the user's launchers can start.
  if (!find_installed(services.registry, record.display_name)) {
    return std::unexpected(std::string(NOT_INSTALLED));
  }
  emit_progress(app, id, "done", 0, 0);
  return {};
}

}  // namespace

std::expected<std::string, std::string> installer_file_name(std::string_view id,
                                                            std::string_view version) {
  // The version comes from the network: it must not lead the file out of the folder or hold a
  // character that Windows refuses in a file name.
  bool plain = version.find("..") == std::string_view::npos;
  for (const char c : version) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      plain = false;
    }
  }
  if (!plain) return std::unexpected("The release's version can't be used as a file name.");
  return std::string(id) + "-" + std::string(version) + std::string(INSTALLER_SUFFIX);
}

std::expected<void, std::string> map_save_error(
    const std::expected<void, platform::SystemError>& written) {
  if (!written) return std::unexpected("Couldn't save the installer.");
  return {};
}

std::expected<int32_t, platform::SystemError> run_installer(platform::ProcessStarter& processes,
                                                            fs::path path) {
  auto result = processes.run({
      .program = platform::utf8_text(path),
      .args = {"/S"},
      .creation_flags = platform::CREATE_NO_WINDOW,
  });
  if (!result) return std::unexpected(result.error());
  return result->exit_code;
}

std::future<std::expected<int32_t, platform::SystemError>> spawn_installer(
    shell::TaskRuntime& runtime, platform::ProcessStarter& processes, fs::path path) {
  return runtime.spawn_blocking([&processes, path = std::move(path)]() mutable {
    return run_installer(processes, std::move(path));
  });
}

fs::path installers_folder(const Services& services) {
  return services.temp_dir / platform::per_user_name(LAUNCHER_DIR);
}

std::expected<std::optional<platform::ProcessLock>, std::string> keep_installs_out(
    const Services& services) {
  if (INSTALL_RUNNING.load()) return std::unexpected(std::string(STILL_INSTALLING));
  const fs::path folder = installers_folder(services);
  // Nothing is made for the check. No install of this user can hold a lock that isn't there or
  // can't be opened, nor one in a folder that isn't the user's own: a folder another user made
  // can't keep the removals out.
  if (!platform::is_private_folder(folder)) return std::nullopt;
  auto lock = platform::ProcessLock::try_take_existing(folder / INSTALL_LOCK_NAME);
  if (!lock) return std::nullopt;
  if (!*lock) return std::unexpected(std::string(STILL_INSTALLING));
  return std::move(*lock);
}

std::expected<std::string, std::string> install(const Services& services, shell::AppHandle& app,
                                                std::string id) {
  std::expected<void, std::string> outcome;
  {
    const fs::path folder = installers_folder(services);
    auto guard = InstallGuard::take(folder);
    // A guard held by another install belongs to it; this call leaves it alone.
    if (!guard) return std::unexpected(guard.error());
    // A page that loads afresh meanwhile learns from the record that this install runs.
    RunningInstall running(id);
    try {
      remove_leftover_installers(folder);
      outcome = run_pipeline(services, app, id, folder);
    } catch (const std::bad_alloc&) {
      // Everything the pipeline held is gone by now; the download was more than memory allows.
      outcome = std::unexpected(std::string(NO_MEMORY));
    }
    running.finish(outcome);
  }
  // The guard is back before the answer, so the page's next call finds the way clear.
  if (!outcome) return std::unexpected(outcome.error());
  auto state = load_app_state(services, std::move(id));
  if (!state) return std::unexpected(state.error());
  if (!state->installed) return std::unexpected(std::string(NOT_INSTALLED));
  return app_state_json(*state);
}

bool install_command(const Services& services, shell::Call& call) {
  start_task(services, call, [](const Services& services, shell::Call& call) {
    const auto app = call.app;
    auto id = shell::read_string_arg(call, "id");
    if (!id) return call.responder.fail(id.error());
    auto answer = install(services, *app, std::move(*id));
    if (!answer) return call.responder.fail(answer.error());
    call.responder.answer_json(std::move(*answer));
  });
  return true;
}

}  // namespace zorla::commands
