#include "platform/win32/windows.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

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

// A folder, not a file under its name nor a link or junction put there in its place.
std::expected<void, SystemError> plain_folder(const std::filesystem::path& path) {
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
  return plain_folder(path);
}

bool is_private_folder(const std::filesystem::path& path) {
  return plain_folder(path).has_value();
}

std::expected<void, SystemError> remove_entry(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(system_error(static_cast<int>(error)));
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  // A link or junction goes as itself: its target's entries are never listed, let alone removed.
  if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::vector<std::filesystem::path> entries;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((path / L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") entries.push_back(path / name);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    for (const auto& entry : entries) {
      if (auto removed = remove_entry(entry); !removed) return removed;
    }
  }
  if (!(folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) {
    return std::unexpected(last_error());
  }
  return {};
}

}  // namespace zorla::platform
