// An app's state as the page sees it, built afresh on every request from the registry, the
// process list and the release endpoint.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/installed.hpp"
#include "commands/progress.hpp"
#include "commands/release.hpp"
#include "commands/services.hpp"

namespace zorla::commands {

struct AppState {
  std::string id;
  std::optional<InstalledApp> installed{};
  bool running = false;                 // never true without `installed`
  std::optional<ReleaseInfo> latest{};  // exactly one of `latest` and `error` is set
  std::optional<std::string> error{};
  // The last progress of this app's install while one runs in this process, so a page that
  // loaded afresh meanwhile can show it; and the failure text of the app's last install when it
  // failed and no install started since.
  std::optional<ProgressPayload> installing{};
  std::optional<std::string> install_error{};
};

// True when "tasklist" lists a process whose image name is the file name of `exe`, compared
// without letter case. Any trouble running it reads as false.
bool is_running(platform::ProcessStarter& processes, std::string_view exe);

// The app's state, or "Unknown app" (and nothing else is looked at).
std::expected<AppState, std::string> load_app_state(const Services& services, std::string id);

// Compact JSON with the keys in declaration order and null for what is absent.
std::string app_state_json(const AppState& state);

}  // namespace zorla::commands
