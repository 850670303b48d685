#include "platform/win32/windows.hpp"
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "platform/system.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/wide.hpp"

namespace zorla::platform {

namespace fs = std::filesystem;

namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

// The system's preferred generator lives in bcryptprimitives.dll, which older systems and Wine
// lack; BCryptGenRandom with the system-preferred generator stands in then. The library is
// looked up in the system folder only, so a planted copy beside the program is never loaded.
ProcessPrngFn load_process_prng() {
  HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<ProcessPrngFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
}

}  // namespace

fs::path temp_dir() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);
  }
  // The system ends the folder with a separator; the launcher's paths add their own.
  if (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
  return fs::path(buffer);
}

std::string per_user_name(std::string_view name) {
  return std::string(name);
}

std::expected<fs::path, SystemError> own_program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(win32::last_error());
    // A full buffer means the path was cut short.
    if (length < buffer.size()) return fs::path(buffer.substr(0, length));
    buffer.resize(buffer.size() * 2);
  }
}

uint32_t process_id() {
  return GetCurrentProcessId();
}

// Windows takes either slash between folders.
bool is_folder_separator(char c) {
  return c == '\\' || c == '/';
}

fs::path utf8_path(std::string_view text) {
  return fs::path(win32::to_wide(text));
}

std::string utf8_text(const fs::path& path) {
  return win32::to_utf8(path.native());
}

bool path_exists(const fs::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void fill_random(std::span<std::byte> out) {
  static const ProcessPrngFn process_prng = load_process_prng();
  auto* bytes = reinterpret_cast<PUCHAR>(out.data());
  if (process_prng != nullptr) {
    if (!process_prng(bytes, out.size())) std::abort();
    return;
  }
  size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size() - done, 1u << 30));
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, bytes + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::abort();  // without randomness nothing the launcher keys can be trusted
    }
    done += chunk;
  }
}

}  // namespace zorla::platform
