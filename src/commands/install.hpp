// The install pipeline: fetch the latest release, download and verify its installer, run it,
// answer the app's fresh state.
#pragma once

#include <atomic>

namespace zorla::commands {

// True while one install runs; the uninstall commands refuse to start meanwhile.
inline std::atomic<bool> INSTALL_RUNNING{false};

}  // namespace zorla::commands
