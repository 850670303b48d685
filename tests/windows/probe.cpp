// A child for the Windows tests. By its first argument:
//   exit N    ends with exit code N (decimal, up to 4294967295)
//   crash     writes through a null pointer
//   noise N   writes N bytes to standard error, then N to standard output
//   lock PATH takes the lock on PATH, prints "held" or "busy", and is killed holding it
//   anything  prints its own path, its current folder, then each argument in brackets
// Every line is UTF-8 and ends in a line feed. It keeps away from the windowing libraries: under
// Wine their first use in a session starts a desktop process, which would inherit and hold open
// the pipes of whatever test captures this child's output.
#include "platform/win32/windows.hpp"

#include <cstdlib>
#include <string>

#include "platform/lock.hpp"
#include "platform/system.hpp"
#include "platform/win32/wide.hpp"

namespace {

using zorla::platform::win32::to_utf8;

void write(HANDLE handle, const std::string& text) {
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void print(const std::string& text) {
  write(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

std::string current_folder() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, buffer);
  return to_utf8(std::wstring_view(buffer, length));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"exit" && argc > 2) ExitProcess(static_cast<UINT>(wcstoul(argv[2], nullptr, 10)));
  if (mode == L"crash") {
    // Through a volatile, so the compiler can't turn the fault into a trap instruction.
    volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
  }
  if (mode == L"noise" && argc > 2) {
    const std::string bytes(wcstoul(argv[2], nullptr, 10), 'n');
    write(GetStdHandle(STD_ERROR_HANDLE), bytes);
    print(bytes);
    return 0;
  }
  if (mode == L"lock" && argc > 2) {
    auto lock = zorla::platform::ProcessLock::try_take(argv[2]);
    print(!lock ? lock.error().text + "\n" : *lock ? "held\n" : "busy\n");
    // Ends as a killed launcher does: nothing lets the lock go but the system.
    TerminateProcess(GetCurrentProcess(), 9);
  }
  std::string text = to_utf8(zorla::platform::own_program_path().value().native()) + "\n" +
                     current_folder() + "\n";
  for (int i = 1; i < argc; ++i) text += "[" + to_utf8(argv[i]) + "]\n";
  print(text);
  return 0;
}
