// The launcher's identity, shared by the application context and the commands.
#pragma once

#include <string_view>

namespace zorla {

inline constexpr std::string_view LAUNCHER_NAME = "ZORLA Launcher";
inline constexpr std::string_view LAUNCHER_VERSION = "0.1.7";
inline constexpr std::string_view LAUNCHER_DIR = "zorla-launcher";

}  // namespace zorla
