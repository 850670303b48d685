#include "shell/application.hpp"

#include "shell/command_key.hpp"
#include "shell/updater.hpp"

namespace zorla::shell {

Builder::Builder() : key_(draw_command_key()) {}

std::set<std::string, std::less<>> Builder::operation_groups() const {
  std::set<std::string, std::less<>> groups{"path", "event",     "window", "webview",
                                            "app",  "resources", "image",  "menu"};
  if (updater_) groups.insert("updater");
  return groups;
}

std::expected<void, std::string> Builder::init_facilities(const AppContext& context) const {
  if (!updater_) return {};
  auto settings = context.config.plugins.find("updater");
  if (settings == context.config.plugins.end()) {
    return std::unexpected("the updater has no settings");
  }
  if (auto read = read_updater_settings(*settings); !read) {
    return std::unexpected(read.error());
  }
  return {};
}

}  // namespace zorla::shell
