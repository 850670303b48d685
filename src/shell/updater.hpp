// The self-update facility: reads its settings from the application context's "updater" entry,
// checks the launcher's release manifest, downloads, verifies and starts an update.
#pragma once

#include <expected>
#include <string>

#include "base/json.hpp"

namespace zorla::shell {

struct UpdaterSettings {
  std::string endpoint;      // the https address of the release manifest
  std::string pubkey;        // base64 of the minisign public key file
  std::string install_mode;  // "passive"
};

// Reads and checks the settings; the error is the facility's text.
std::expected<UpdaterSettings, std::string> read_updater_settings(const base::Json& settings);

}  // namespace zorla::shell
