// The launcher's update manifest as an update server might send it, read against the running
// version: a strictly newer release with a version, an https download address and a signature;
// nothing; or the facility's text of what is wrong. It never ends the process.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/semver.hpp"
#include "shell/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorla;
  constexpr std::string_view RUNNING = "0.1.7";
  const auto found =
      shell::read_update_manifest({reinterpret_cast<const char*>(data), size}, RUNNING);
  if (!found) {
    if (found.error().empty()) std::abort();
    return 0;
  }
  if (!*found) return 0;
  const auto& update = **found;
  const auto version = base::parse_semver(update.version);
  if (!version || base::compare_semver(*version, *base::parse_semver(RUNNING)) <= 0) std::abort();
  // The scheme's letter case is free ("HTTPS://" is https too).
  std::string scheme = update.url.substr(0, 8);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https://" || update.signature.empty()) std::abort();
  return 0;
}
