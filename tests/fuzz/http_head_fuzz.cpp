// The answer-head check on any lines: a head it lets through stays within the size bound, has a
// final status of 200 to 599 and a length no library reads another way (none past 2^63 - 1, none
// for a 204 or a 304), and once it has refused, it refuses every line after.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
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
    if (!accepted) continue;
    const long status = check.status();
    if (status < 200 || status > 599) std::abort();
    const auto length = check.content_length();
    if (length && *length > uint64_t{std::numeric_limits<int64_t>::max()}) std::abort();
    if ((status == 204 || status == 304) && length != 0u) std::abort();
  }
  return 0;
}
