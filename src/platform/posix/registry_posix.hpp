// The registry stand-in of the posix build: a folder tree with one folder per key and a file of
// typed values per key. The format is written down in the README so installers and tests can
// write entries:
//
//   <root>/HKCU/<key>/<subkey>/...   keys of HKEY_CURRENT_USER, one folder per key
//   <root>/HKLM/...                  keys of HKEY_LOCAL_MACHINE
//   <key folder>/.values             one value per line: TYPE <tab> NAME <tab> DATA
//
// TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (strings separated by \0), REG_DWORD or REG_QWORD
// (decimal) or REG_BINARY (hex digits). NAME and DATA are UTF-8 with the escapes \\ \t \n \r \0
// and \uXXXX (one UTF-16 code unit, so unpaired surrogates can be stored). Subkeys enumerate in
// byte order of their folder names.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry.hpp"

namespace zorla::platform {

class FolderRegistry final : public Registry {
 public:
  explicit FolderRegistry(std::filesystem::path root) : root_(std::move(root)) {}
  std::unique_ptr<RegistryKey> open(RegRoot root, std::u16string_view path) const override;

  // The default root: "zorla-registry" in the user's data folder.
  static std::filesystem::path default_root();

 private:
  std::filesystem::path root_;
};

// One line of a ".values" file for a value; used by tools that write entries.
std::string format_registry_line(std::string_view type, std::u16string_view name,
                                 std::u16string_view data);

// The parsed value of one ".values" line, or nothing when the line is malformed.
std::optional<std::pair<std::u16string, RegValue>> parse_registry_line(std::string_view line);

}  // namespace zorla::platform
