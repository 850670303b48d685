#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/lock.hpp"

namespace zorla::platform {

std::expected<std::optional<ProcessLock>, SystemError> ProcessLock::take(
    const std::filesystem::path& path, bool create) {
  // Close-on-exec, so an installer started while the lock is held can't keep it after the
  // launcher ends.
  const int fd =
      ::open(path.c_str(), O_RDWR | (create ? O_CREAT : 0) | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_error(errno));
  // A lock of the open file itself, not of the process: a second open in this process conflicts
  // with it too, and the system drops it with the last descriptor.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return ProcessLock(fd);
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return std::nullopt;
  return std::unexpected(system_error(error));
}

ProcessLock::~ProcessLock() {
  if (handle_ != NONE) ::close(static_cast<int>(handle_));
}

}  // namespace zorla::platform
