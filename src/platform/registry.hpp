// A read-only view of the Windows registry with the Win32 semantics the installed-app search
// relies on: open by root and path, enumerate subkeys by index, typed values as raw bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorla::platform {

enum class RegRoot { current_user, local_machine };

// Value types with their Win32 numbers.
enum class RegType : uint32_t {
  none = 0,
  sz = 1,
  expand_sz = 2,
  binary = 3,
  dword = 4,
  multi_sz = 7,
  qword = 11,
};

// Win32 status codes the enumeration can report.
inline constexpr long REG_OK = 0;
inline constexpr long REG_ERROR_MORE_DATA = 234;
inline constexpr long REG_ERROR_NO_MORE_ITEMS = 259;

struct RegValue {
  RegType type = RegType::none;
  // The stored bytes; string types hold UTF-16LE code units with their terminating NULs.
  std::vector<uint8_t> data;
};

struct RegEnumResult {
  long status = REG_OK;
  std::u16string name;  // set when status is REG_OK
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The subkey at `index`; a name of `capacity` units or more (room for its NUL) gives
  // REG_ERROR_MORE_DATA, as RegEnumKeyExW does.
  virtual RegEnumResult enum_subkey(uint32_t index, uint32_t capacity) const = 0;
  virtual std::unique_ptr<RegistryKey> open_subkey(std::u16string_view name) const = 0;
  virtual std::optional<RegValue> query_value(std::u16string_view name) const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // `path` uses backslashes between components. Null when the key can't be opened for reading.
  virtual std::unique_ptr<RegistryKey> open(RegRoot root, std::u16string_view path) const = 0;
};

// The registry of this machine (the real one on Windows, the per-user stand-in on posix).
std::unique_ptr<Registry> system_registry();

}  // namespace zorla::platform
