// What the asset packer computes from a file: the policy hash of a script and the inline
// scripts of an HTML text, whose hashes the page's policy must allow.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorla::tools {

// The exact text between each <script> tag without a src attribute and its </script>.
std::vector<std::string> inline_scripts(std::string_view html);

// The policy source that allows a script: "'sha256-" + base64 of its SHA-256 digest + "'".
std::string policy_hash(std::string_view content);

// The whole content of a file; throws when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace zorla::tools
