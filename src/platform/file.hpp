// Writing a whole file in one go.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/process.hpp"

namespace zorla::platform {

// Creates `path` (truncating a file that is there) and writes all of `bytes`, repeating short
// and interrupted writes. `executable` makes the file runnable by its owner. The file is
// readable by its owner only, and a link planted at `path` is not followed. On failure a
// partly written file stays.
std::expected<void, SystemError> write_whole_file(const std::filesystem::path& path,
                                                  std::string_view bytes, bool executable = false);

// Creates the folder `path` with any missing parents (an existing one is fine) and makes sure
// it is the user's own and only the user can get into it, since programs are run from there.
// Something else under the name (a link, a file, another user's folder) is refused.
std::expected<void, SystemError> create_private_folder(const std::filesystem::path& path);

// True when `path` is a folder that `create_private_folder` would accept as it is, apart from
// its mode; nothing is made.
bool is_private_folder(const std::filesystem::path& path);

// Removes whatever is at `path`: a file, a link, or a folder with everything in it. No link is
// followed, so what a link points to is never touched. Nothing there is fine.
std::expected<void, SystemError> remove_entry(const std::filesystem::path& path);

// Deletes `path` when it is a plain file; a folder or a link found under the name is left alone,
// since nothing was ever written through it. A failure to delete is ignored.
inline void remove_plain_file(const std::filesystem::path& path) {
  std::error_code ignored;
  if (std::filesystem::symlink_status(path, ignored).type() ==
      std::filesystem::file_type::regular) {
    std::filesystem::remove(path, ignored);
  }
}

// Deletes the plain file at `path` when it goes out of scope unless `keep` was called, so no road
// out of a failed step leaves a partly written file behind.
class FileCleanup {
 public:
  explicit FileCleanup(std::filesystem::path path) : path_(std::move(path)) {}
  FileCleanup(const FileCleanup&) = delete;
  FileCleanup& operator=(const FileCleanup&) = delete;
  ~FileCleanup() {
    if (!kept_) remove_plain_file(path_);
  }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace zorla::platform
