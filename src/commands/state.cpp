#include "commands/state.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "commands/bodies.hpp"
#include "commands/install_record.hpp"
#include "platform/system.hpp"

namespace zorla::commands {

namespace {

std::string_view file_name_of(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (platform::is_folder_separator(path[i - 1])) return path.substr(i);
  }
  return path;
}

}  // namespace

bool is_running(platform::ProcessStarter& processes, std::string_view exe) {
  const std::string name(file_name_of(exe));
  auto result = processes.run({
      .program = "tasklist",
      .args = {"/FI", "IMAGENAME eq " + name, "/NH", "/FO", "CSV"},
      .creation_flags = platform::CREATE_NO_WINDOW,
      .capture_output = true,
      .null_stdin = true,
  });
  if (!result) return false;
  // Only the quoted image-name field of tasklist's CSV lines can hold the quoted name; its
  // other lines (such as the one saying nothing matches) never do.
  const std::string listing = base::unicode_lower(base::decode_utf8_lossy(result->out));
  std::string needle(1, '"');
  needle += base::unicode_lower(name);
  needle += '"';
  return listing.find(needle) != std::string::npos;
}

std::expected<AppState, std::string> load_app_state(const Services& services, std::string id) {
  auto app = find_app(services.apps, id);
  if (!app) return std::unexpected(app.error());
  AppState state{.id = std::move(id)};
  // Looked at before the registry: an install that has ended by now has left its app's entry
  // there, so a state without a running install never misses what it installed.
  auto seen = install_sighting(state.id);
  state.installing = std::move(seen.running);
  state.install_error = std::move(seen.failure);
  // Trouble with the registry or the process list is no failure of the call, memory running out
  // included: the app then reads as not installed or not running.
  try {
    state.installed = find_installed(services.registry, (*app)->display_name);
  } catch (const std::exception&) {
    state.installed.reset();
  }
  try {
    state.running = state.installed && is_running(services.processes, state.installed->exe);
  } catch (const std::exception&) {
    state.running = false;
  }
  auto release = fetch_release(**app, services.limits, services.trusted_ca_file);
  if (release) {
    state.latest = std::move(*release);
  } else {
    state.error = std::move(release.error());
  }
  return state;
}

std::string app_state_json(const AppState& state) {
  base::Json object = base::Json::object();
  object["id"] = state.id;
  object["installed"] = nullptr;
  if (state.installed) {
    const auto& installed = *state.installed;
    object["installed"] = base::Json{{"version", installed.version},
                                     {"exe", installed.exe},
                                     {"uninstall", installed.uninstall},
                                     {"location", installed.location}};
  }
  object["running"] = state.running;
  object["latest"] = nullptr;
  if (state.latest) {
    const auto& latest = *state.latest;
    object["latest"] = base::Json{{"version", latest.version},
                                  {"notes", latest.notes},
                                  {"date", latest.date},
                                  {"url", latest.url},
                                  {"signature", latest.signature}};
  }
  object["error"] = nullptr;
  if (state.error) object["error"] = *state.error;
  object["installing"] = nullptr;
  if (state.installing) object["installing"] = progress_object(*state.installing);
  object["install_error"] = nullptr;
  if (state.install_error) object["install_error"] = *state.install_error;
  return base::to_json_text(object);
}

bool app_state_command(const Services& services, shell::Call& call) {
  start_task(services, call, [](const Services& services, shell::Call& call) {
    auto id = shell::read_string_arg(call, "id");
    if (!id) return call.responder.fail(id.error());
    auto state = load_app_state(services, std::move(*id));
    if (!state) return call.responder.fail(state.error());
    call.responder.answer_json(app_state_json(*state));
  });
  return true;
}

}  // namespace zorla::commands
