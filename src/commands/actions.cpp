// The app actions: start the app, its silent uninstaller, Explorer on its folder, or a web page.
// Each starts one program and lets it go at once.
#include "commands/actions.hpp"

#include "commands/apps.hpp"
#include "commands/bodies.hpp"
#include "commands/install.hpp"
#include "commands/installed.hpp"
#include "platform/system.hpp"

namespace zorla::commands {

namespace {

using Outcome = std::expected<void, std::string>;

// Reads the string argument `key`, runs `body` with it and answers at once.
template <typename Body>
bool with_string_arg(shell::Call& call, std::string_view key, Body body) {
  guarded(call.responder, [&] {
    auto arg = shell::read_string_arg(call, key);
    answer_outcome(call.responder, arg ? body(*arg) : Outcome(std::unexpected(arg.error())));
  });
  return true;
}

std::expected<InstalledApp, std::string> installed_app(const Services& services,
                                                       std::string_view id) {
  auto app = find_app(id);
  if (!app) return std::unexpected(app.error());
  auto installed = find_installed(services.registry, (*app)->display_name);
  if (!installed) return std::unexpected("It isn't installed.");
  return std::move(*installed);
}

// Explorer shows a folder or hands an address to the default browser; its failure is told in
// the system's words.
Outcome start_explorer(const Services& services, std::string target) {
  auto started = services.processes.start({.program = "explorer", .args = {std::move(target)}});
  if (!started) return std::unexpected(started.error().text);
  return {};
}

Outcome launch(const Services& services, std::string_view id) {
  auto installed = installed_app(services, id);
  if (!installed) return std::unexpected(installed.error());
  platform::ProcessSpec spec{.program = installed->exe};
  if (!installed->location.empty()) spec.working_dir = installed->location;
  if (!services.processes.start(spec)) return std::unexpected("Windows didn't let it start.");
  return {};
}

Outcome uninstall(const Services& services, std::string_view id) {
  // Removing an app while its installer may be writing it would leave a broken install; and no
  // install of any of the user's launchers may start between this check and the uninstaller's
  // start.
  auto installs_out = keep_installs_out(services);
  if (!installs_out) return std::unexpected(installs_out.error());
  auto installed = installed_app(services, id);
  if (!installed) return std::unexpected(installed.error());
  if (installed->uninstall.empty()) return std::unexpected("Windows has no uninstaller for it.");
  // The whole UninstallString is the program's path; it is never split into a program and
  // arguments of its own.
  auto started = services.processes.start({.program = installed->uninstall,
                                           .args = {"/S"},
                                           .creation_flags = platform::CREATE_NO_WINDOW});
  if (!started) return std::unexpected("The uninstaller didn't start.");
  return {};
}

Outcome open_folder(const Services& services, std::string_view id) {
  auto installed = installed_app(services, id);
  if (!installed) return std::unexpected(installed.error());
  return start_explorer(
      services, installed->location.empty() ? parent_folder(installed->exe) : installed->location);
}

Outcome open_url(const Services& services, std::string url) {
  // Explorer would run anything it is handed; only web pages are meant to leave the launcher.
  if (!url.starts_with("https://")) return std::unexpected("Only https links open.");
  return start_explorer(services, std::move(url));
}

}  // namespace

std::string parent_folder(const std::string& path) {
  return platform::utf8_text(platform::utf8_path(path).parent_path());
}

bool launch_command(const Services& services, shell::Call& call) {
  return with_string_arg(call, "id", [&](const std::string& id) { return launch(services, id); });
}

bool uninstall_command(const Services& services, shell::Call& call) {
  return with_string_arg(call, "id",
                         [&](const std::string& id) { return uninstall(services, id); });
}

bool open_folder_command(const Services& services, shell::Call& call) {
  return with_string_arg(call, "id",
                         [&](const std::string& id) { return open_folder(services, id); });
}

bool open_url_command(const Services& services, shell::Call& call) {
  return with_string_arg(call, "url",
                         [&](const std::string& url) { return open_url(services, url); });
}

}  // namespace zorla::commands
