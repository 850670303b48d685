// Release information: the app's latest Windows release as its release endpoint describes it,
// and the HTTP client every network step of the commands uses.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/http_client.hpp"
#include "commands/apps.hpp"
#include "commands/services.hpp"

namespace zorla::commands {

// Always the same: the endpoint answers the latest release whatever is installed.
inline constexpr std::string_view RELEASE_QUERY =
    "?target=windows-x86_64&arch=x86_64&current_version=0.0.0";

// The longest release document read; the real one is a few hundred bytes, and a bound keeps a
// server that sends without end from filling the memory.
inline constexpr uint64_t MAX_RELEASE_DOCUMENT = uint64_t{1} << 20;

struct ReleaseInfo {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;  // never empty
  std::string signature;
};

// A new client with the launcher's user agent and connect limit, for one operation, trusting
// `trusted_ca_file` besides the system's store. Ends the process when not even a client with
// default settings can be made.
base::HttpClient http_client(const NetLimits& limits = {}, const std::string& trusted_ca_file = {});

// The release a document's bytes describe, or the sentence for a document that can't be used.
std::expected<ReleaseInfo, std::string> read_release_document(std::string_view body);

// The app's latest release, or one of five sentences saying what went wrong; running out of
// memory on the way gives one of them too.
std::expected<ReleaseInfo, std::string> fetch_release(const AppInfo& app,
                                                      const NetLimits& limits = {},
                                                      const std::string& trusted_ca_file = {});

}  // namespace zorla::commands
