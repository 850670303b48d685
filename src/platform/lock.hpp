// A lock that one holder at a time has among all processes of the user, kept on a file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/process.hpp"

namespace zorla::platform {

// Held until the object goes away. The system lets it go when the holding process ends, however
// it ends, so a killed holder never leaves it taken. Started programs don't inherit it.
class ProcessLock {
 public:
  // Takes the lock on the file `path` (created when it isn't there) without waiting: the lock,
  // nothing when another holder has it (another process, or another take in this one), or the
  // system's error when the file can't be opened.
  static std::expected<std::optional<ProcessLock>, SystemError> try_take(
      const std::filesystem::path& path) {
    return take(path, true);
  }
  // The same, but a file that isn't there is not made: the system's error then.
  static std::expected<std::optional<ProcessLock>, SystemError> try_take_existing(
      const std::filesystem::path& path) {
    return take(path, false);
  }

  ProcessLock(ProcessLock&& other) noexcept : handle_(std::exchange(other.handle_, NONE)) {}
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  ProcessLock& operator=(ProcessLock&&) = delete;
  ~ProcessLock();

 private:
  static constexpr std::intptr_t NONE = -1;
  explicit ProcessLock(std::intptr_t handle) : handle_(handle) {}
  static std::expected<std::optional<ProcessLock>, SystemError> take(
      const std::filesystem::path& path, bool create);
  std::intptr_t handle_;  // the backend's open file: a descriptor, or a HANDLE
};

}  // namespace zorla::platform
