// What the commands need of the world, handed in by start-up (or by a test): the registry, the
// process starter, the time limits of the network steps and the app table.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "commands/apps.hpp"
#include "config/deployment.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"

namespace zorla::commands {

struct NetLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds release_request{20'000};
  // A download that receives fewer than `download_stall_bytes` within the last
  // `download_stall` has stalled: a server trickling a byte now and then can't hold an install.
  // The launcher's own update check keeps to the same rule.
  std::chrono::milliseconds download_stall{60'000};
  uint64_t download_stall_bytes = 1024;
};

struct Services {
  const platform::Registry& registry;
  platform::ProcessStarter& processes;
  std::filesystem::path temp_dir;
  NetLimits limits{};
  // Certificates trusted besides the system's store (a demo server's own); usually none.
  std::string trusted_ca_file{config::TRUSTED_CA_FILE};
  // The built-in table; tests point an app at a loopback server and a key of their own.
  std::span<const AppInfo> apps = APPS;
};

}  // namespace zorla::commands
