// A stand-in for the programs the launcher starts (an installer, powershell, explorer, the app and
// its uninstaller): writes its working folder and its whole command line, each a line in UTF-8, to
// the file ZORLA_TEST_STANDIN_LOG names, and exits with the code in ZORLA_TEST_STANDIN_EXIT (0
// without it). The record is written whole to "<log>.part" and then renamed over the log, so a
// reader that waits for the log to exist never sees it half written. The environment reaches it
// through the launcher, which starts it as any program. With ZORLA_TEST_STANDIN_UNTIL set it
// first keeps running until that file exists (20 s at most), as a running app. Like the probe it
// uses the kernel alone: under Wine the first program of a session to load the windowing
// libraries starts a desktop process.
#include "platform/win32/windows.hpp"

#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int wmain() {
  wchar_t value[32768];
  if (GetEnvironmentVariableW(L"ZORLA_TEST_STANDIN_LOG", value, 32768) > 0) {
    wchar_t folder[32768];
    GetCurrentDirectoryW(32768, folder);
    const std::string text = utf8(folder) + "\n" + utf8(GetCommandLineW()) + "\n";
    const std::wstring part = std::wstring(value) + L".part";
    const HANDLE log = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      const bool whole =
          WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
          written == text.size();
      CloseHandle(log);
      if (whole) MoveFileExW(part.c_str(), value, MOVEFILE_REPLACE_EXISTING);
    }
  }
  if (GetEnvironmentVariableW(L"ZORLA_TEST_STANDIN_UNTIL", value, 32768) > 0) {
    for (int i = 0; i < 400 && GetFileAttributesW(value) == INVALID_FILE_ATTRIBUTES; ++i) {
      Sleep(50);
    }
  }
  if (GetEnvironmentVariableW(L"ZORLA_TEST_STANDIN_EXIT", value, 32) == 0) return 0;
  return static_cast<int>(std::wcstoul(value, nullptr, 10));
}
