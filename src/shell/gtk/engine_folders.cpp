#include "shell/gtk/engine_folders.hpp"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <optional>
#include <string_view>
#include <vector>

namespace zorla::shell::gtk {

namespace {

std::string failure(const std::string& path, int error) {
  return path + ": " + g_strerror(error);
}

// Why `folder` can't take a file, or nothing when it can: the folder is made if it is missing,
// and a page of data is written to a fresh file there, which is removed again. A full disk
// refuses the write, not the file's creation.
std::optional<std::string> cannot_hold_files(const std::string& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return failure(folder, errno);
  std::string probe = folder + "/.zorla-probe-XXXXXX";
  const int fd = g_mkstemp_full(probe.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return failure(folder, errno);
  static const char page[4096] = {};
  const bool written = ::write(fd, page, sizeof page) == static_cast<ssize_t>(sizeof page);
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  const int close_error = errno;
  ::unlink(probe.c_str());
  if (!written) return failure(folder, write_error);
  if (!closed) return failure(folder, close_error);
  return std::nullopt;
}

// Why `path` is not a folder of this user's alone, or nothing when it is: it is made with mode
// 0700, or it is already a real folder (not a link) owned by the user and closed to everyone
// else. In a shared folder another user could make the name first.
std::optional<std::string> cannot_be_private(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return std::nullopt;
  if (errno != EEXIST) return failure(path, errno);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return failure(path, errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return path + ": not a folder of this user's alone";
  }
  return std::nullopt;
}

// The engine leaves a folder ".flatpak/webkit-<pid>-<n>" with a small file for each web process
// it starts, and never removes it, not even when the launcher closes normally. In the private
// folder, which lives in the temporary folder, those of launchers that are gone are removed, so
// they don't build up there; one whose process id is in use again is left alone.
// The process id in a name "webkit-<pid>-<n>", or 0 for any other name.
pid_t sandbox_owner(std::string_view name) {
  if (!name.starts_with("webkit-")) return 0;
  name.remove_prefix(7);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  const std::string_view serial(end, static_cast<size_t>(name.data() + name.size() - end));
  if (error != std::errc() || serial.size() < 2 || serial[0] != '-' ||
      serial.find_first_not_of("0123456789", 1) != std::string_view::npos) {
    return 0;
  }
  return pid;
}

void remove_stale_sandbox_files(const std::string& folder) {
  const std::string parent = folder + "/.flatpak";
  GDir* dir = g_dir_open(parent.c_str(), 0, nullptr);
  if (!dir) return;
  while (const char* name = g_dir_read_name(dir)) {
    const pid_t pid = sandbox_owner(name);
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string stale = parent + "/" + name;
    struct stat info {};
    if (::lstat(stale.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    if (GDir* files = g_dir_open(stale.c_str(), 0, nullptr)) {
      while (const char* file = g_dir_read_name(files)) {
        const std::string path = stale + "/" + file;
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
      }
      g_dir_close(files);
    }
    ::rmdir(stale.c_str());
  }
  g_dir_close(dir);
}

}  // namespace

std::expected<void, std::string> settle_engine_runtime_folder() {
  // The folder the engine would take: the runtime folder as set, else the cache folder.
  const char* set = g_getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> before = set ? std::optional<std::string>(set) : std::nullopt;
  const std::string usual = set && *set ? set : g_get_user_cache_dir();
  auto why = cannot_hold_files(usual);
  if (!why) return {};
  std::string reasons = *why;

  const std::string name = std::string(g_get_prgname() ? g_get_prgname() : "zorla-launcher") +
                           "-engine-" + std::to_string(::geteuid());
  std::vector<std::string> candidates{std::string(g_get_tmp_dir()) + "/" + name};
  if (candidates[0] != "/dev/shm/" + name) candidates.push_back("/dev/shm/" + name);
  for (const auto& folder : candidates) {
    why = cannot_be_private(folder);
    if (!why) why = cannot_hold_files(folder);
    if (why) {
      reasons += "; " + *why;
      continue;
    }
    // The runtime folder is read once and then kept for the process's life: it is read while the
    // variable names the private folder, and the variable is put back at once, so the programs
    // the launcher starts see what it started with.
    g_setenv("XDG_RUNTIME_DIR", folder.c_str(), TRUE);
    const std::string taken = g_get_user_runtime_dir();
    if (before) {
      g_setenv("XDG_RUNTIME_DIR", before->c_str(), TRUE);
    } else {
      g_unsetenv("XDG_RUNTIME_DIR");
    }
    if (taken == folder) {
      remove_stale_sandbox_files(folder);
      return {};
    }
    reasons += "; " + folder + ": the runtime folder was already read as " + taken;
    break;
  }
  return std::unexpected("no folder can take the files of its web processes: " + reasons);
}

}  // namespace zorla::shell::gtk
