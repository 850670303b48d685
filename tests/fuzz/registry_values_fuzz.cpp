// A ".values" file of the registry stand-in, line by line as a key reads it: a line parses or is
// passed over, and a parsed text value written back out reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/registry_posix.hpp"

namespace {

using namespace zorla::platform;

const char* type_name(RegType type) {
  switch (type) {
    case RegType::sz:
      return "REG_SZ";
    case RegType::expand_sz:
      return "REG_EXPAND_SZ";
    case RegType::multi_sz:
      return "REG_MULTI_SZ";
    default:
      return nullptr;
  }
}

// The UTF-16 units of a text value without the terminating NULs its type adds.
std::u16string units_of(const RegValue& value) {
  std::u16string units;
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
    units += static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
  }
  units.resize(units.size() - (value.type == RegType::multi_sz ? 2 : 1));
  return units;
}

void check_line(std::string_view line) {
  const auto parsed = parse_registry_line(line);
  if (!parsed) return;
  const char* type = type_name(parsed->second.type);
  if (!type) return;
  const auto again =
      parse_registry_line(format_registry_line(type, parsed->first, units_of(parsed->second)));
  if (!again || again->first != parsed->first || again->second.type != parsed->second.type ||
      again->second.data != parsed->second.data) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  while (!file.empty()) {
    const size_t end = file.find('\n');
    check_line(file.substr(0, end));
    if (end == std::string_view::npos) break;
    file.remove_prefix(end + 1);
  }
  return 0;
}
