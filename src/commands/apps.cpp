/*
 * Holds the launcher's one built-in app record, finds records by exact id and builds the page's
 * catalog. catalog_json copies each record's page-facing fields through CatalogEntry into a JSON
 * object, so the update URL, public key and display name never reach the page.
 */
#include "commands/apps.hpp"

#include "base/json.hpp"
#include "config/deployment.hpp"

namespace zorla::commands {

namespace {

// Views of string literals, so the span a record keeps of them stays valid for the whole run.
constexpr std::array<std::string_view, 4> VEXIL_FEATURES = {
    "Live charts with every trade",
    "Coin safety scan built in",
    "TUMBLOX sign-in and member tools",
    "Updates itself",
};

}  // namespace

// public_key checks an installer's signature, and display_name is what the app is found by among
// installed programs.
const std::array<AppInfo, 1> APPS = {AppInfo{
    .id = "vexil-terminal",
    .name = "TUMBLOX Vexil Terminal",
    .publisher = "TUMBLOX",
    .tagline = "Live Solana charts, every trade and trader.",
    .about = "The TUMBLOX desktop trading terminal: multi-chart workspace, live trades, coin safety "
             "checks and your TUMBLOX account, in one window.",
    .features = VEXIL_FEATURES,
    .update_url = config::PRODUCT_UPDATE_URL,
    .public_key = config::PRODUCT_PUBLIC_KEY,
    .display_name = "TUMBLOX Vexil Terminal",
    .website = config::PRODUCT_WEBSITE,
    .icon = "assets/vexil-terminal.png",
}};

std::expected<const AppInfo*, std::string> find_app(std::string_view id) {
  return find_app(APPS, id);
}

std::expected<const AppInfo*, std::string> find_app(std::span<const AppInfo> apps,
                                                    std::string_view id) {
  for (const auto& app : apps) {
    // The first equal id wins; a table with no match, an empty one included, gives the error
    // below.
    if (app.id == id) return &app;
  }
  return std::unexpected("Unknown app");
}

CatalogEntry CatalogEntry::of(const AppInfo& app) {
  return {app.id,       app.name,     app.publisher, app.tagline,
          app.about,    app.features, app.website,   app.icon};
}

std::string catalog_json() {
  base::Json list = base::Json::array();
  for (const auto& app : APPS) {
    const auto entry = CatalogEntry::of(app);
    base::Json features = base::Json::array();
    // Each feature becomes a JSON string, kept in table order.
    for (auto feature : entry.features) features.push_back(feature);
    base::Json object = base::Json::object();
    object["id"] = entry.id;
    object["name"] = entry.name;
    object["publisher"] = entry.publisher;
    object["tagline"] = entry.tagline;
    object["about"] = entry.about;
    object["features"] = std::move(features);
    object["website"] = entry.website;
    object["icon"] = entry.icon;
    list.push_back(std::move(object));
  }
  return base::to_json_text(list);
}

}  // namespace zorla::commands
