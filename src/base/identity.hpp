// The launcher's identity, shared by start-up and the commands on every platform.
#pragma once

#include <string_view>

namespace zorla {

inline constexpr std::string_view LAUNCHER_NAME = "ZORLA Launcher";
inline constexpr std::string_view LAUNCHER_VERSION = "0.1.7";
inline constexpr std::string_view LAUNCHER_DIR = "zorla-launcher";
// Sent with every request the launcher makes.
inline constexpr std::string_view USER_AGENT = "ZORLA-Launcher/0.1.7";
static_assert(USER_AGENT.ends_with(LAUNCHER_VERSION));

}  // namespace zorla
