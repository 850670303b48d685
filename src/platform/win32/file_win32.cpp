#include "platform/win32/windows.hpp"

#include <algorithm>

#include "platform/file.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"

namespace zorla::platform {

namespace {

using win32::last_error;

bool created_or_there(const std::filesystem::path& path) {
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// The folder and any missing parents.
std::expected<void, SystemError> make_folders(const std::filesystem::path& path) {
  if (created_or_there(path)) return {};
  if (GetLastError() != ERROR_PATH_NOT_FOUND || path.parent_path() == path) {
    return std::unexpected(last_error());
  }
  if (auto parent = make_folders(path.parent_path()); !parent) return parent;
  if (created_or_there(path)) return {};
  return std::unexpected(last_error());
}

}  // namespace

// Windows has no executable bit, and a new file takes the access list of its folder: in the
// per-user temp folder only the user and the system's administrators may read it.
std::expected<void, SystemError> write_whole_file(const std::filesystem::path& path,
                                                  std::string_view bytes, bool /*executable*/) {
  // A link planted under our file's name must not make us overwrite whatever it points at: the
  // name is opened as itself, and a link found there is refused before anything is written.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::unexpected(last_error());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::unexpected(system_error(ERROR_CANT_ACCESS_FILE));
  }
  if (!SetEndOfFile(file.get())) return std::unexpected(last_error());
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(last_error());
    }
    if (written == 0) return std::unexpected(system_error(ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
  return {};
}

// The launcher's folders live in the per-user temp folder, which only the user and the system's
// administrators may write into, and a new folder takes that access list. What remains to rule
// out is a link or junction put there in its place, or a file under its name.
std::expected<void, SystemError> create_private_folder(const std::filesystem::path& path) {
  if (auto made = make_folders(path); !made) return made;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(system_error(ERROR_DIRECTORY));
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::unexpected(system_error(ERROR_CANT_ACCESS_FILE));
  }
  return {};
}

}  // namespace zorla::platform
