#include "shell/updater.hpp"

namespace zorla::shell {

std::expected<UpdaterSettings, std::string> read_updater_settings(const base::Json& settings) {
  if (!settings.is_object()) return std::unexpected("the updater settings are not an object");
  const auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
    return std::unexpected("the updater has no endpoint");
  }
  UpdaterSettings out;
  const auto& first = endpoints->front();
  if (!first.is_string() || !first.get<std::string>().starts_with("https://")) {
    return std::unexpected("the updater endpoint must use https");
  }
  out.endpoint = first.get<std::string>();
  if (auto key = settings.find("pubkey"); key != settings.end() && key->is_string()) {
    out.pubkey = key->get<std::string>();
  } else {
    return std::unexpected("the updater has no public key");
  }
  out.install_mode = "passive";
  if (auto windows = settings.find("windows"); windows != settings.end() && windows->is_object()) {
    if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string()) {
      out.install_mode = mode->get<std::string>();
    }
  }
  return out;
}

}  // namespace zorla::shell
