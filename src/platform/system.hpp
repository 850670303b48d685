// Small facts about this process and machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace zorla::platform {

// The system's temporary folder.
std::filesystem::path temp_dir();

// `name` made the user's own for a folder in the temporary folder: posix adds "-" and the
// user's id, since the temporary folder is often shared between users there; Windows' is the
// user's alone already, and the name stays as it is.
std::string per_user_name(std::string_view name);

// The full path of the running program file, or the system's error when it can't be had.
std::expected<std::filesystem::path, SystemError> own_program_path();

uint32_t process_id();

// The arguments this process was started with, after its program path.
std::vector<std::string> own_arguments();

// True for a character that separates folders in a path: either slash on Windows, the slash on
// posix.
bool is_folder_separator(char c);

// A path from UTF-8 text, and a path as UTF-8 text: Windows' standard library would read and
// write a plain std::string in the narrow code page. Invalid sequences and unpaired surrogates
// become U+FFFD on Windows; posix paths are bytes and pass unchanged.
std::filesystem::path utf8_path(std::string_view text);
std::string utf8_text(const std::filesystem::path& path);

// True when a metadata query on the path succeeds.
bool path_exists(const std::filesystem::path& path);

// Fills `out` from the system's cryptographic random source; ends the process if it fails.
void fill_random(std::span<std::byte> out);

}  // namespace zorla::platform
