/*
 * Builds the shell's application context from the compiled-in settings JSON and the deployment
 * constants. read_window turns each window object into a WindowConfig; build_context then fills,
 * in order, the app config (windows, content security policy, frontend, icons, updater plugin),
 * the assets and icon, the package details, the resolved permissions, and the interface scripts.
 * Optional window keys fall back to the defaults given to value(). Any setting that is missing or
 * of the wrong type makes at() or get() throw, as do a bad colour, version or capability.
 */
#include "main/context.hpp"

#include <stdexcept>

#include "base/identity.hpp"
#include "config/deployment.hpp"
#include "config/settings.hpp"
#include "shell/scripts.hpp"

namespace zorla {

namespace {

// Example: "#1E90FF" gives red 0x1E, green 0x90, blue 0xFF and alpha 255. A nine-character text
// takes its alpha from characters 7 and 8. stoul throws when a pair does not start with a hex
// digit.
shell::Rgba parse_colour(const std::string& text) {
  // "#RRGGBB" or "#RRGGBBAA".
  if (text.size() != 7 && text.size() != 9) throw std::runtime_error("bad colour " + text);
  auto byte = [&](size_t at) {
    return static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16));
  };
  return {byte(1), byte(3), byte(5), text.size() == 9 ? byte(7) : uint8_t{255}};
}

shell::WindowConfig read_window(const base::Json& json) {
  shell::WindowConfig w;
  w.label = json.at("label").get<std::string>();
  w.page = json.at("page").get<std::string>();
  // The title always comes from the launcher's name, never from the settings.
  w.title = std::string(LAUNCHER_NAME);
  w.create = json.value("create", true);
  w.width = json.at("width").get<int>();
  w.height = json.at("height").get<int>();
  // When min_width is present, min_height must also be there, or at() throws; the same holds for
  // the maximum below.
  if (json.contains("min_width")) {
    w.min_size = {json.at("min_width").get<int>(), json.at("min_height").get<int>()};
  }
  if (json.contains("max_width")) {
    w.max_size = {json.at("max_width").get<int>(), json.at("max_height").get<int>()};
  }
  w.center = json.value("center", false);
  w.decorations = json.value("decorations", true);
  if (json.contains("background"))
    w.background = parse_colour(json.at("background").get<std::string>());
  w.resizable = json.value("resizable", true);
  w.maximizable = json.value("maximizable", true);
  w.minimizable = json.value("minimizable", true);
  w.closable = json.value("closable", true);
  w.visible = json.value("visible", true);
  w.focus = json.value("focus", true);
  w.shadow = json.value("shadow", true);
  return w;
}

}  // namespace

shell::AppContext build_context(shell::AssetTable assets) {
  shell::AppContext context;

  const auto settings = base::Json::parse(config::LAUNCHER_SETTINGS);
  auto& app = context.config;
  app.product_name = std::string(LAUNCHER_NAME);
  app.version = std::string(LAUNCHER_VERSION);
  app.identifier = settings.at("identifier").get<std::string>();
  for (const auto& window : settings.at("windows")) app.windows.push_back(read_window(window));
  // Each directive is an array whose first element is the name and whose rest are its sources,
  // e.g. ["img-src", "'self'", "data:"] gives img-src with two sources.
  for (const auto& directive : settings.at("content_security_policy")) {
    shell::PolicyDirective d;
    d.name = directive.at(0).get<std::string>();
    for (size_t i = 1; i < directive.size(); ++i)
      d.sources.push_back(directive.at(i).get<std::string>());
    app.policy.push_back(std::move(d));
  }
  app.frontend = settings.at("frontend").get<std::string>();
  app.icons = settings.at("icons").get<std::vector<std::string>>();
  app.global_interface = settings.value("global_interface", true);

  // The updater's endpoint and key come from the deployment constants, not from the settings JSON.
  app.plugins["updater"] =
      base::Json{{"endpoints", base::Json::array({std::string(config::LAUNCHER_UPDATE_ENDPOINT)})},
                 {"pubkey", std::string(config::LAUNCHER_PUBLIC_KEY)},
                 {"windows", {{"installMode", "passive"}}}};

  context.assets = std::move(assets);
  // This may be empty when no icon was compiled in or it did not decode.
  context.default_window_icon = read_default_window_icon();

  auto version = base::parse_semver(LAUNCHER_VERSION);
  if (!version) throw std::runtime_error("the launcher's version is not a semantic version");
  context.package = {std::string(LAUNCHER_NAME), *version,
                     settings.at("authors").get<std::string>(), std::string(LAUNCHER_NAME),
                     std::string(LAUNCHER_DIR)};

  auto& permissions = context.permissions;
  permissions.groups = shell::builtin_permission_groups();
  // The builtin groups are set first because resolve_permissions checks the capability against
  // them.
  auto capability = shell::parse_capability(base::Json::parse(config::CAPABILITY));
  if (!capability) throw std::runtime_error(capability.error());
  permissions.capabilities.push_back(std::move(*capability));
  auto resolved = shell::resolve_permissions(permissions.groups, permissions.capabilities);
  if (!resolved) throw std::runtime_error(resolved.error());
  permissions.resolved = std::move(*resolved);

  context.interface_scripts.emplace_back(shell::shell_interface_script());
  context.interface_scripts.emplace_back(shell::updater_interface_script());
  return context;
}

}  // namespace zorla
