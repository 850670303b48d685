// The scripts the shell puts into the top frame before the page's own scripts run.
#pragma once

#include <string>
#include <string_view>

namespace zorla::shell {

// The name of the web view's message channel that carries page calls to the shell.
inline constexpr std::string_view BRIDGE_CHANNEL = "zorlaBridge";

// The asset origin and the prefix of every address on it.
inline constexpr std::string_view ASSET_SCHEME = "zorla";
inline constexpr std::string_view ASSET_ORIGIN = "zorla://localhost/";

// The script world of the bridge: isolated from the page's own scripts, which share the
// document with it but none of its objects, and the only world that has the message channel.
inline constexpr std::string_view BRIDGE_WORLD = "zorla-bridge";

// The bridge's half in its own world, in the top frame only: it holds the command key, takes the
// page's calls as plain text from DOM events, adds the key and sends them over the channel. No
// object, prototype or event that a page script can reach ever holds the key.
std::string bridge_world_script(std::string_view command_key);

// The bridge's half in the page's world: window.__SHELL_IPC__ (the window's label, call, listen,
// unlisten and the delivery of events), which hands calls to the other half as text.
std::string bridge_page_script(std::string_view window_label);

// The page-facing interface (window.__SHELL__: invoke, listen, unlisten, currentWindow) and the
// drag-region handling, built on the bridge.
std::string_view shell_interface_script();

// The self-update facility's interface (window.__SHELL_UPDATER__: check, download, install,
// downloadAndInstall), built on the bridge.
std::string_view updater_interface_script();

}  // namespace zorla::shell
