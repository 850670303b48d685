// Stand-in for the Windows "tasklist" on posix, for the one question the launcher asks:
//   tasklist /FI "IMAGENAME eq <name>" /NH /FO CSV
// One CSV line per process whose image name equals <name> without regard to letter case, the
// quoted image name first; a plain sentence when none does.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace {

namespace fs = std::filesystem;

std::string lower(std::string_view text) {
  return zorla::base::unicode_lower(zorla::base::decode_utf8_lossy(text));
}

bool equals_no_case(std::string_view a, std::string_view b) {
  return lower(a) == lower(b);
}

// The file name of the process's program; the kernel's short name when the program link can't
// be read (another user's process).
std::string image_name(const fs::path& proc) {
  std::error_code ec;
  const auto exe = fs::read_symlink(proc / "exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    constexpr std::string_view DELETED = " (deleted)";
    if (name.ends_with(DELETED)) name.resize(name.size() - DELETED.size());
    return name;
  }
  std::ifstream comm(proc / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

long resident_kib(const fs::path& proc) {
  std::ifstream statm(proc / "statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string csv_field(std::string_view text) {
  std::string field = "\"";
  for (const char c : text) field += c == '"' ? std::string("\"\"") : std::string(1, c);
  return field + "\"";
}

// The image name of the filter, when the arguments are exactly the ones this stand-in answers.
std::optional<std::string> wanted_name(const std::vector<std::string_view>& args) {
  std::optional<std::string> name;
  bool no_header = false, csv = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (equals_no_case(args[i], "/NH")) {
      no_header = true;
    } else if (equals_no_case(args[i], "/FO") && i + 1 < args.size() &&
               equals_no_case(args[i + 1], "CSV")) {
      csv = true;
      ++i;
    } else if (equals_no_case(args[i], "/FI") && i + 1 < args.size()) {
      constexpr std::string_view PREFIX = "imagename eq ";
      const std::string_view filter = args[++i];
      if (filter.size() <= PREFIX.size() || lower(filter.substr(0, PREFIX.size())) != PREFIX) {
        return std::nullopt;
      }
      name = std::string(filter.substr(PREFIX.size()));
    } else {
      return std::nullopt;
    }
  }
  if (!no_header || !csv) return std::nullopt;
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const auto name = wanted_name(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!name) {
    std::cerr << "Usage: tasklist /FI \"IMAGENAME eq <name>\" /NH /FO CSV\n";
    return 1;
  }
  const std::string wanted = lower(*name);
  bool any = false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string image = image_name(entry.path());
    if (image.empty() || lower(image) != wanted) continue;
    std::cout << csv_field(image) << ',' << csv_field(pid) << ",\"Console\",\"1\","
              << csv_field(std::to_string(resident_kib(entry.path())) + " K") << "\n";
    any = true;
  }
  if (!any) std::cout << "No running program matches the filter.\n";
  return 0;
}
