/*
 * Implements the helpers the Windows tests share: scratch folders, a cross-process lock, scratch
 * registry keys and a reader for the probe's output. TempFolder, UninstallKeysLock and ScratchKey
 * each acquire in the constructor and undo in the destructor, so a test holds them as locals for
 * its whole body. Registry and mutex failures are reported as gtest expectations rather than
 * exceptions, so the test goes on and fails at the end.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "platform/system.hpp"

namespace zorla::test {

std::string utf8(const fs::path& path) {
  return platform::utf8_text(path);
}

TempFolder::TempFolder() {
  // The process id keeps apart test processes running side by side, and the counter keeps apart
  // folders in one process; for example, process 4120's third folder is "zorla-test-4120-2".
  static std::atomic<int> counter{0};
  path_ = platform::temp_dir() / ("zorla-test-" + std::to_string(platform::process_id()) + "-" +
                                  std::to_string(counter++));
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Uses the error_code overload so the destructor never throws; a folder that can't be removed is
  // left behind.
  fs::remove_all(path_, ec);
}

fs::path TempFolder::touch(std::string_view relative) const {
  const auto file = path_ / platform::utf8_path(relative);
  // Makes parent folders first, so "a/b/c.txt" works in an empty folder.
  fs::create_directories(file.parent_path());
  std::ofstream(file).close();
  return file;
}

UninstallKeysLock::UninstallKeysLock()
    : mutex_(CreateMutexW(nullptr, FALSE, L"zorla-test-uninstall-keys")) {
  EXPECT_NE(mutex_, nullptr);
  // An abandoned mutex (a test that crashed while holding it) is still ours to take.
  const DWORD waited = mutex_ ? WaitForSingleObject(mutex_, INFINITE) : WAIT_FAILED;
  EXPECT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED);
}

UninstallKeysLock::~UninstallKeysLock() {
  // Nothing to release when creation failed.
  if (!mutex_) return;
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

ScratchKey::ScratchKey(HKEY root, std::wstring path) : root_(root), path_(std::move(path)) {
  EXPECT_EQ(
      RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
      ERROR_SUCCESS);
}

ScratchKey::~ScratchKey() {
  RegCloseKey(key_);
  // RegDeleteTreeW removes the key together with every subkey and value a test added beneath it.
  RegDeleteTreeW(root_, path_.c_str());
}

void ScratchKey::set(const std::wstring& name, DWORD type, const void* data, size_t size) {
  EXPECT_EQ(RegSetValueExW(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                           static_cast<DWORD>(size)),
            ERROR_SUCCESS);
}

// The size counts the terminating NUL, so "abc" is stored as (3 + 1) * 2 = 8 bytes.
void ScratchKey::set_text(const std::wstring& name, const std::wstring& text, DWORD type) {
  set(name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

fs::path bin_folder() {
  return platform::own_program_path().value().parent_path();
}

fs::path probe_program() {
  return bin_folder() / "probe.exe";
}

ProbeReport parse_probe(std::string_view output) {
  std::vector<std::string> lines;
  // Splits on '\n' without keeping a final empty line: "a\nb\n" gives ["a", "b"], and "a\nb" gives
  // the same.
  while (!output.empty()) {
    const auto end = output.find('\n');
    lines.emplace_back(output.substr(0, end));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  ProbeReport report;
  if (lines.size() > 0) report.program = lines[0];
  if (lines.size() > 1) report.folder = lines[1];
  for (size_t i = 2; i < lines.size(); ++i) {
    const auto& line = lines[i];
    // Only bracketed lines are arguments, with the brackets removed: "[x y]" gives "x y" and "[]"
    // gives an empty argument.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      report.args.push_back(line.substr(1, line.size() - 2));
    }
  }
  return report;
}

}  // namespace zorla::test
