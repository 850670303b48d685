/*
 * Starts programs with posix_spawn. resolve turns a bare name into a path, looking first in the
 * launcher's own folder and then in absolute search-path entries. spawn adds file actions, the
 * argument vector and a new session before spawning. start hands the child to a detached reaper
 * thread. run can connect pipes to the child's stdout and stderr, drains both, then waits for the
 * status and folds it into one signed code.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/process.hpp"

// The launcher's environment, handed to every child unchanged.
extern char** environ;

namespace zorla::platform {

namespace fs = std::filesystem;

namespace {

constexpr int ENOENT_CODE = ENOENT;

// stat follows links, so a link to an executable file counts; a folder fails S_ISREG even when it
// is searchable.
bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A file-descriptor owner, so every path closes what it opened.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep -1.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, SystemError> make_pipe() {
  int fds[2];
  // Both ends close at exec: the child keeps only the copies dup2 puts on descriptors 1 and 2, and
  // programs started meanwhile don't inherit a writer that would hold back end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// Reads both pipes to their end at the same time, so a child that fills one pipe while we wait
// on the other can't block.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // poll ignores a slot set to -1, the timeout of -1 waits without limit, and a hung-up pipe shows
  // in revents unasked, so its read returns 0.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// A normal exit gives its status, so exit(3) gives 3; death by SIGKILL gives -9; anything else
// gives -1.
int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

class PosixProcessStarter final : public ProcessStarter {
 public:
  explicit PosixProcessStarter(fs::path own_dir) : own_dir_(std::move(own_dir)) {}

  std::expected<void, SystemError> start(const ProcessSpec& spec) override {
    auto pid = spawn(spec, nullptr, nullptr);
    if (!pid) return std::unexpected(pid.error());
    // Nobody waits for a started program, but the kernel keeps its exit status until someone
    // does; a detached reaper collects it so no zombie is left behind.
    std::thread([p = *pid] {
      int status = 0;
      // Only EINTR retries; any other failure ends the thread.
      while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }

  std::expected<ProcessResult, SystemError> run(const ProcessSpec& spec) override {
    ProcessResult result;
    Pipe out_pipe, err_pipe;
    if (spec.capture_output) {
      auto o = make_pipe();
      if (!o) return std::unexpected(o.error());
      // Should this fail, the first pipe's owners close it on the way out.
      auto e = make_pipe();
      if (!e) return std::unexpected(e.error());
      out_pipe = std::move(*o);
      err_pipe = std::move(*e);
    }
    auto pid = spawn(spec, spec.capture_output ? &out_pipe : nullptr,
                     spec.capture_output ? &err_pipe : nullptr);
    if (!pid) return std::unexpected(pid.error());
    if (spec.capture_output) {
      // The parent drops its write ends first: while it held one, the read ends would never reach
      // end of file and drain would wait forever.
      out_pipe.write.reset();
      err_pipe.write.reset();
      // Draining comes before waitpid, since a child that fills a pipe blocks until someone reads
      // it and would never exit.
      drain(out_pipe.read.get(), err_pipe.read.get(), result.out, result.err);
    }
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(system_error(errno));
    }
    result.exit_code = exit_code_of(status);
    return result;
  }

 private:
  std::expected<fs::path, SystemError> resolve(const std::string& program) const {
    // A name with a slash is used as is, relative ones against the current folder: "./tool" and
    // "bin/tool" are not searched for.
    if (program.find('/') != std::string::npos) return fs::path(program);
    if (program.empty()) return std::unexpected(SystemError{ENOENT_CODE, "program not found"});
    if (!own_dir_.empty() && is_executable_file(own_dir_ / program)) return own_dir_ / program;
    // The system's search path. An empty entry would mean the current folder, which is never
    // searched.
    const char* path_env = std::getenv("PATH");
    // Example: PATH "/opt/bin::bin:/usr/bin" tries /opt/bin/tool, skips the empty and relative
    // entries, then tries /usr/bin/tool; an unset PATH uses the fallback list.
    std::string_view path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (!path.empty()) {
      const auto colon = path.find(':');
      const auto dir = path.substr(0, colon);
      if (!dir.empty() && dir.front() == '/') {
        auto candidate = fs::path(dir) / program;
        if (is_executable_file(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      path.remove_prefix(colon + 1);
    }
    return std::unexpected(SystemError{ENOENT_CODE, "program not found"});
  }

  std::expected<pid_t, SystemError> spawn(const ProcessSpec& spec, Pipe* out, Pipe* err) const {
    auto program = resolve(spec.program);
    if (!program) return std::unexpected(program.error());

    SpawnActions actions;
    if (spec.null_stdin) {
      posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (out) posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
    if (err) posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);
    if (spec.working_dir) {
      posix_spawn_file_actions_addchdir_np(actions.get(), spec.working_dir->c_str());
    }

    // argv points into storage, which is filled first, because a growing vector may move short
    // strings' buffers; argv[0] is the resolved path, not the name asked for.
    std::vector<std::string> storage;
    storage.reserve(spec.args.size() + 1);
    storage.push_back(program->string());
    for (const auto& arg : spec.args) storage.push_back(arg);
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The child starts in its own session, so closing the launcher's terminal or process group
    // does not take the started program with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The empty mask leaves no signal blocked in the child, whatever this thread blocks.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);

    pid_t pid = 0;
    // posix_spawn does no search of its own, and its result is the error number itself rather than
    // errno.
    const int rc = ::posix_spawn(&pid, argv[0], actions.get(), &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(system_error(rc));
    return pid;
  }

  fs::path own_dir_;
};

}  // namespace

SystemError system_error(int code) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be into `buf`.
  const char* message = ::strerror_r(code, buf, sizeof buf);
  return {code, std::string(message) + " (os error " + std::to_string(code) + ")"};
}

// own_dir becomes the first place resolve looks for bare names; an empty path skips it.
std::unique_ptr<ProcessStarter> system_process_starter(fs::path own_dir) {
  return std::make_unique<PosixProcessStarter>(std::move(own_dir));
}

}  // namespace zorla::platform
