// What a page that loads while an install runs needs in order to show it: which app's install
// runs, the last progress it reported, and how that app's last install ended when it failed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/progress.hpp"

namespace zorla::commands {

// One install's entry in the record, from its start until the object goes. Only one lives at a
// time: it is made under the install guard.
class RunningInstall {
 public:
  explicit RunningInstall(std::string id);
  RunningInstall(const RunningInstall&) = delete;
  RunningInstall& operator=(const RunningInstall&) = delete;
  // The install no longer runs, whether or not `finish` was told how it ended.
  ~RunningInstall();

  // How the install ended: a failure's text stays readable until the next install starts.
  void finish(const std::expected<void, std::string>& outcome);
};

// Keeps `payload` as the running install's last progress, when that install is the payload's.
void note_progress(const ProgressPayload& payload);

struct InstallSighting {
  // The last progress of the app's running install; stage "start" before its first event.
  std::optional<ProgressPayload> running;
  // The failure text of the app's last install, when that install failed and none started since.
  std::optional<std::string> failure;
};

InstallSighting install_sighting(std::string_view id);

}  // namespace zorla::commands
