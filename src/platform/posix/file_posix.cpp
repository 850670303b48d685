#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.hpp"

namespace zorla::platform {

std::expected<void, SystemError> write_whole_file(const std::filesystem::path& path,
                                                  std::string_view bytes, bool executable) {
  // Temporary folders are often shared between users: a link planted there under our file's
  // name must not make us overwrite whatever it points at.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        executable ? 0700 : 0600);
  if (fd < 0) return std::unexpected(system_error(errno));
  std::expected<void, SystemError> outcome;
  // A file that was already there keeps its old mode through O_TRUNC.
  if (::fchmod(fd, executable ? 0700 : 0600) != 0) outcome = std::unexpected(system_error(errno));
  while (outcome && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      outcome = std::unexpected(system_error(n == 0 ? EIO : errno));
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && outcome) outcome = std::unexpected(system_error(errno));
  return outcome;
}

namespace {

// The folder at `path` when it is the user's own, and not a link to one.
std::expected<struct stat, SystemError> own_folder(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(system_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(system_error(ENOTDIR));
  if (st.st_uid != ::geteuid()) return std::unexpected(system_error(EACCES));
  return st;
}

}  // namespace

std::expected<void, SystemError> create_private_folder(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(system_error(ec.value()));
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(system_error(errno));
  }
  // The temporary folder is shared between users here: a folder someone else owns, or a link
  // to one, would let them swap the installer between its check and its start, or hold its lock.
  const auto st = own_folder(path);
  if (!st) return std::unexpected(st.error());
  if ((st->st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    return std::unexpected(system_error(errno));
  }
  return {};
}

bool is_private_folder(const std::filesystem::path& path) {
  return own_folder(path).has_value();
}

std::expected<void, SystemError> remove_entry(const std::filesystem::path& path) {
  // remove_all looks at each name without following it: a link goes as a link.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected(system_error(ec.value()));
  return {};
}

}  // namespace zorla::platform
