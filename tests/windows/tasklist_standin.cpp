// Stand-in for tasklist, for the one question the launcher asks:
//   tasklist /FI "IMAGENAME eq <name>" /NH /FO CSV
// One CSV line per process whose image name equals <name> without regard to letter case, the
// quoted image name first; a plain sentence when none does. Wine's own tasklist doesn't filter.
#include "platform/win32/windows.hpp"
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <string>

#include "base/utf8.hpp"
#include "platform/win32/wide.hpp"

namespace {

void print(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  constexpr std::string_view PREFIX = "IMAGENAME eq ";
  if (argc != 6 || std::wstring_view(argv[1]) != L"/FI") return 1;
  const std::string filter = zorla::platform::win32::to_utf8(argv[2]);
  if (!filter.starts_with(PREFIX)) return 1;
  const std::string wanted = zorla::base::unicode_lower(filter.substr(PREFIX.size()));
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  std::string out;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    const std::string name = zorla::platform::win32::to_utf8(entry.szExeFile);
    if (zorla::base::unicode_lower(name) != wanted) continue;
    out += "\"" + name + "\",\"" + std::to_string(entry.th32ProcessID) +
           "\",\"Console\",\"1\",\"1,024 K\"\r\n";
  }
  CloseHandle(snapshot);
  print(out.empty() ? "INFO: No tasks are running which match the specified criteria.\r\n" : out);
  return 0;
}
