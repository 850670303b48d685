// The launcher's removal: a PowerShell script, compiled in, that uninstalls the launcher once
// it has ended.
#pragma once

#include <string_view>

namespace zorla::commands {

// The script's file name, directly in the temporary folder.
inline constexpr std::string_view UNINSTALL_SCRIPT_NAME = "zorla-launcher-uninstall.ps1";

// The script itself: plain ASCII, line feeds only, no byte-order mark.
extern const std::string_view UNINSTALL_SCRIPT;

}  // namespace zorla::commands
