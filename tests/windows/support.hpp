// Helpers for the Windows tests: scratch folders, the probe child and its output.
#pragma once

#include "platform/win32/windows.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorla::test {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path);

// A fresh folder under the temp folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }
  // An empty file at `relative` (folders made on the way); its full path.
  fs::path touch(std::string_view relative) const;

 private:
  fs::path path_;
};

// Held by a test that adds keys under the real Uninstall keys and searches them: the search
// enumerates by index, so a key another test deletes meanwhile would shift the rest and let an
// entry be passed over. The tests run as processes side by side, so the lock is a named mutex.
class UninstallKeysLock {
 public:
  UninstallKeysLock();
  ~UninstallKeysLock();
  UninstallKeysLock(const UninstallKeysLock&) = delete;
  UninstallKeysLock& operator=(const UninstallKeysLock&) = delete;

 private:
  HANDLE mutex_ = nullptr;
};

// A key a test made in the real registry, deleted with its subkeys at the end.
class ScratchKey {
 public:
  ScratchKey(HKEY root, std::wstring path);
  ~ScratchKey();
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  void set(const std::wstring& name, DWORD type, const void* data, size_t size);
  // Stored as installers store text: UTF-16 with its terminating NUL.
  void set_text(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ);

 private:
  HKEY root_;
  std::wstring path_;
  HKEY key_ = nullptr;
};

// The folder of the running test program, where the helper programs are built.
fs::path bin_folder();
fs::path probe_program();

// What the probe prints when it is given plain arguments.
struct ProbeReport {
  std::string program;
  std::string folder;
  std::vector<std::string> args;
};
ProbeReport parse_probe(std::string_view output);

// One image's line in an icon group resource (the icon directory as stored in a program file).
#pragma pack(push, 2)
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

}  // namespace zorla::test
