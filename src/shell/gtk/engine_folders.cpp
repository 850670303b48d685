#include "shell/gtk/engine_folders.hpp"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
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
    if (taken == folder) return {};
    reasons += "; " + folder + ": the runtime folder was already read as " + taken;
    break;
  }
  return std::unexpected("no folder can take the files of its web processes: " + reasons);
}

}  // namespace zorla::shell::gtk
