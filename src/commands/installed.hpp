// The installed-app search: what the Uninstall registry entry of an app says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.hpp"

namespace zorla::commands {

struct InstalledApp {
  std::string version;
  std::string exe;
  std::string uninstall;
  std::string location;
};

// The first Uninstall entry (HKCU, then HKLM, then HKLM's 32-bit view) whose DisplayName equals
// `display_name` byte for byte and whose DisplayIcon names an existing ".exe"; nothing when none
// qualifies. Every failure on the way only passes over the key or entry concerned.
std::optional<InstalledApp> find_installed(const platform::Registry& registry,
                                           std::string_view display_name);

// The text without surrounding Unicode white space, then without surrounding double quotes.
std::string clean_reg_string(std::string text);

}  // namespace zorla::commands
