// Writing a whole file in one go.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/process.hpp"

namespace zorla::platform {

// Creates `path` (truncating a file that is there) and writes all of `bytes`, repeating short
// and interrupted writes. `executable` makes the file runnable by its owner. The file is
// readable by its owner only, and a link planted at `path` is not followed. On failure a
// partly written file stays.
std::expected<void, SystemError> write_whole_file(const std::filesystem::path& path,
                                                  std::string_view bytes, bool executable = false);

// Creates the folder `path` with any missing parents (an existing one is fine) and makes sure
// only the user can write into it, since programs are run from there.
std::expected<void, SystemError> create_private_folder(const std::filesystem::path& path);

}  // namespace zorla::platform
