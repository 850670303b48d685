#include <fcntl.h>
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
  while (!bytes.empty()) {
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

}  // namespace zorla::platform
