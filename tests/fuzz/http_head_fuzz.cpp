// The answer-head check on any lines: a head it lets through stays within the size bound and
// has a status of 100 to 599, and once it has refused, it refuses every line after.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/http_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorla::base;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  HeadCheck check;
  uint64_t taken = 0;
  bool refused = false;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? end : end + 1);
    rest.remove_prefix(line.size());
    const bool accepted = check.line(line);
    if (refused && accepted) std::abort();
    if (accepted != check.fault().empty()) std::abort();
    refused = !accepted;
    if (accepted) taken += line.size();
    if (taken > MAX_HEAD_BYTES) std::abort();
    if (accepted && (check.status() < 100 || check.status() > 599)) std::abort();
  }
  return 0;
}
