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

// The full path of the running program file, or the system's error when it can't be had.
std::expected<std::filesystem::path, SystemError> own_program_path();

uint32_t process_id();

// The arguments this process was started with, after its program path.
std::vector<std::string> own_arguments();

// True for a character that separates folders in a path: the backslash on Windows, the slash
// on posix.
bool is_folder_separator(char c);

// A path from UTF-8 text. Windows' standard library reads a plain std::string in the narrow code
// page, so the text goes in as char8_t, which means UTF-8 everywhere.
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// True when a metadata query on the path succeeds.
bool path_exists(const std::filesystem::path& path);

// Fills `out` from the system's cryptographic random source; ends the process if it fails.
void fill_random(std::span<std::byte> out);

}  // namespace zorla::platform
