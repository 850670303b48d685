// The parts of the platform layer that need the Windows shell library. They live apart so that a
// program using none of them doesn't load that library, and with it the windowing ones.
#include "platform/win32/windows.hpp"
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/open.hpp"
#include "platform/system.hpp"
#include "platform/win32/wide.hpp"

namespace zorla::platform {

std::vector<std::string> own_arguments() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return {};
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(win32::to_utf8(args[i]));
  LocalFree(args);
  return out;
}

// Through the Windows shell rather than the starter: an installer that asks for administrator
// rights gets the elevation prompt there, where a plain process start would be refused.
std::expected<void, SystemError> open_program(ProcessStarter& /*starter*/,
                                              const std::string& program,
                                              const std::string& parameters) {
  const std::wstring file = win32::to_wide(program);
  const std::wstring text = win32::to_wide(parameters);
  SetLastError(0);
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file.c_str(),
                                                              text.empty() ? nullptr : text.c_str(),
                                                              nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  // The shell's small result codes name the same failures as the system's error codes.
  const DWORD code = GetLastError() != 0 ? GetLastError() : static_cast<DWORD>(result);
  return std::unexpected(system_error(static_cast<int>(code)));
}

}  // namespace zorla::platform
