// The built-in app table, the lookup by id and the page's catalog.
#pragma once

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zorla::commands {

struct AppInfo {
  std::string_view id;
  std::string_view name;
  std::string_view publisher;
  std::string_view tagline;
  std::string_view about;
  std::span<const std::string_view> features;
  std::string_view update_url;
  std::string_view public_key;
  std::string_view display_name;
  std::string_view website;
  std::string_view icon;
};

extern const std::array<AppInfo, 1> APPS;

// The app whose id equals `id` byte for byte, or "Unknown app".
std::expected<const AppInfo*, std::string> find_app(std::string_view id);
// The same lookup in another table.
std::expected<const AppInfo*, std::string> find_app(std::span<const AppInfo> apps,
                                                    std::string_view id);

// The page's view of an app, referring to the app's static texts.
struct CatalogEntry {
  std::string_view id;
  std::string_view name;
  std::string_view publisher;
  std::string_view tagline;
  std::string_view about;
  std::span<const std::string_view> features;
  std::string_view website;
  std::string_view icon;

  static CatalogEntry of(const AppInfo& app);
};

// The compact JSON array of the catalog entries of every app, in table order.
std::string catalog_json();

}  // namespace zorla::commands
