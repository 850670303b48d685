// The application context: everything the shell needs to know before it opens a window, built
// once at start-up and only read afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/semver.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace zorla::shell {

struct Rgba {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowConfig {
  std::string label;
  std::string page;  // an asset path at the asset origin
  std::string title;
  bool create = true;  // opened by the shell at start-up
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  std::optional<std::pair<int, int>> max_size;
  bool center = false;
  bool decorations = true;
  std::optional<Rgba> background;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool shadow = true;
};

// One directive of the content security policy with its sources, in order.
struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::vector<PolicyDirective> policy;
  std::string frontend;                       // the folder the embedded assets were packed from
  std::vector<std::string> icons;             // packaging only
  bool global_interface = true;               // the shell's script interface is put into every page
  base::Json plugins = base::Json::object();  // per-facility settings by facility name
};

// RGBA bytes, rows top to bottom.
struct WindowIcon {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct PackageInfo {
  std::string name;
  base::SemVer version;
  std::string authors;
  std::string description;
  std::string program_name;
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
  std::optional<WindowIcon> default_window_icon;
  PackageInfo package;
  PermissionTables permissions;
  // Static page scripts put into the top frame before the page's own scripts, after the bridge.
  std::vector<std::string> interface_scripts;
};

}  // namespace zorla::shell
