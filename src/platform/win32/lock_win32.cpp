#include "platform/win32/windows.hpp"

#include "platform/lock.hpp"
#include "platform/win32/error.hpp"

namespace zorla::platform {

std::expected<std::optional<ProcessLock>, SystemError> ProcessLock::take(
    const std::filesystem::path& path, bool create) {
  // Others may open the file (to find it locked), but not delete it while it is held. The
  // handle is not inheritable, so an installer started meanwhile doesn't keep the lock.
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
  OVERLAPPED at{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return ProcessLock(reinterpret_cast<std::intptr_t>(file));
  }
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return std::nullopt;
  return std::unexpected(system_error(static_cast<int>(error)));
}

// Closing the handle lets the lock go; so does the system when the process ends.
ProcessLock::~ProcessLock() {
  if (handle_ != NONE) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace zorla::platform
