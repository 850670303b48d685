// The scripts the shell puts into every frame before the page's own scripts run.
#pragma once

#include <string>
#include <string_view>

namespace zorla::shell {

// The name of the web view's message channel that carries page calls to the shell.
inline constexpr std::string_view BRIDGE_CHANNEL = "zorlaBridge";

// The asset origin and the prefix of every address on it.
inline constexpr std::string_view ASSET_SCHEME = "zorla";
inline constexpr std::string_view ASSET_ORIGIN = "zorla://localhost/";

// The low-level bridge of one window: it holds the command key and the window's label, sends
// calls over the channel and runs event listeners. Its state is private to its closure so a
// page script can neither read the key nor intercept the messages that carry it.
std::string bridge_script(std::string_view command_key, std::string_view window_label);

// The page-facing interface (window.__SHELL__: invoke, listen, unlisten, currentWindow) and the
// drag-region handling, built on the bridge.
std::string_view shell_interface_script();

// The self-update facility's interface (window.__SHELL_UPDATER__: check, download, install,
// downloadAndInstall), built on the bridge.
std::string_view updater_interface_script();

}  // namespace zorla::shell
