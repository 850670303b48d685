/*
 * Gives read-only access to the registry behind the Registry and RegistryKey interfaces.
 * system_registry makes a Win32Registry, whose open picks the root and opens the path through
 * open_key; each opened key is wrapped in a Win32Key, which lists subkey names, opens children
 * through the same open_key and reads values with a size query followed by a data query. Failures
 * come back as a null pointer, no value, or the raw status code, and every key closes when its
 * owner is destroyed.
 */
#include "platform/win32/windows.hpp"

#include <type_traits>

#include "platform/registry.hpp"
#include "platform/win32/wide.hpp"

namespace zorla::platform {

namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Opened for reading only, with no registry-view flag: a 64-bit process sees the 64-bit view, and
// the 32-bit entries are reached by naming WOW6432Node in the path.
KeyHandle open_key(HKEY parent, std::u16string_view path) {
  const std::wstring name(win32::as_wide(path));  // the API wants it NUL-terminated
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return KeyHandle(key);
}

class Win32Key final : public RegistryKey {
 public:
  explicit Win32Key(KeyHandle key) : key_(std::move(key)) {}

  RegEnumResult enum_subkey(uint32_t index, uint32_t capacity) const override {
    // capacity counts wide characters including the terminating NUL; the buffer has at least one
    // unit so data() points at storage even for a zero capacity, and on success length is
    // rewritten to the name's length without the NUL.
    std::wstring buffer(capacity > 0 ? capacity : 1, L'\0');
    DWORD length = capacity;
    const LONG status = RegEnumKeyExW(key_.get(), index, buffer.data(), &length, nullptr, nullptr,
                                      nullptr, nullptr);
    // The status is passed back unchanged, so the caller sees ERROR_NO_MORE_ITEMS past the last
    // subkey and ERROR_MORE_DATA when capacity is too small for the name.
    if (status != ERROR_SUCCESS) return {status, {}};
    return {REG_OK, std::u16string(win32::as_u16(std::wstring_view(buffer.data(), length)))};
  }

  std::unique_ptr<RegistryKey> open_subkey(std::u16string_view name) const override {
    auto key = open_key(key_.get(), name);
    if (!key) return nullptr;
    return std::make_unique<Win32Key>(std::move(key));
  }

  std::optional<RegValue> query_value(std::u16string_view name) const override {
    const std::wstring value_name(win32::as_wide(name));
    // The value may grow between asking for its size and reading it; a few rounds settle that.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD type = 0;
      DWORD size = 0;
      // With no data buffer the call only reports the value's size in bytes.
      LONG status =
          RegQueryValueExW(key_.get(), value_name.c_str(), nullptr, &type, nullptr, &size);
      if (status != ERROR_SUCCESS) return std::nullopt;
      RegValue value;
      value.data.resize(size);
      status = RegQueryValueExW(key_.get(), value_name.c_str(), nullptr, &type,
                                value.data.empty() ? nullptr : value.data.data(), &size);
      // ERROR_MORE_DATA means the value grew since the size was taken; the next round asks for the
      // size again.
      if (status == ERROR_MORE_DATA) continue;
      if (status != ERROR_SUCCESS) return std::nullopt;
      // The call rewrites size to the bytes actually stored, which may be fewer than were asked
      // for.
      value.data.resize(size);
      value.type = static_cast<RegType>(type);
      return value;
    }
    // Reached only when the value kept growing through all four rounds.
    return std::nullopt;
  }

 private:
  KeyHandle key_;
};

class Win32Registry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open(RegRoot root, std::u16string_view path) const override {
    // Every root other than current_user opens under HKEY_LOCAL_MACHINE.
    const HKEY parent = root == RegRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    auto key = open_key(parent, path);
    if (!key) return nullptr;
    return std::make_unique<Win32Key>(std::move(key));
  }
};

}  // namespace

std::unique_ptr<Registry> system_registry() {
  return std::make_unique<Win32Registry>();
}

}  // namespace zorla::platform
