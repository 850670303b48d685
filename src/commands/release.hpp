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

// The app's latest release, or one of five sentences saying what went wrong.
std::expected<ReleaseInfo, std::string> fetch_release(const AppInfo& app,
                                                      const NetLimits& limits = {},
                                                      const std::string& trusted_ca_file = {});

}  // namespace zorla::commands
