// launcher_uninstall: hands the launcher's removal to a script that outlives it, then asks the
// shell to end the launcher.
#include "commands/removal.hpp"

#include <string>

#include "base/identity.hpp"
#include "commands/actions.hpp"
#include "commands/bodies.hpp"
#include "commands/install.hpp"
#include "commands/installed.hpp"
#include "platform/file.hpp"
#include "platform/system.hpp"

namespace zorla::commands {

namespace {

std::expected<void, std::string> launcher_uninstall(const Services& services,
                                                    shell::AppHandle& app) {
  // The uninstaller would pull the launcher out from under an install that is writing files,
  // whichever of the user's launchers runs it.
  auto installs_out = keep_installs_out(services);
  if (!installs_out) return std::unexpected(installs_out.error());
  auto entry = find_installed(services.registry, LAUNCHER_NAME);
  if (!entry) {
    return std::unexpected("Windows has no uninstaller for the launcher (was it copied by hand?).");
  }
  if (entry->uninstall.empty()) {
    return std::unexpected("Windows has no uninstaller for the launcher.");
  }
  auto exe = platform::own_program_path();
  if (!exe) return std::unexpected(exe.error().text);
  const std::string exe_text = platform::utf8_text(*exe);
  const std::string dir =
      entry->location.empty() ? parent_folder(exe_text) : clean_reg_string(entry->location);

  const auto script = services.temp_dir / UNINSTALL_SCRIPT_NAME;
  // Until the script runs, a failure leaves none of it behind: an empty or partial script on a
  // full disk would only keep the disk full. Once started, the script deletes itself.
  platform::FileCleanup script_file(script);
  if (!platform::write_whole_file(script, UNINSTALL_SCRIPT)) {
    return std::unexpected("Couldn't prepare the uninstall.");
  }
  auto started = services.processes.start({
      .program = "powershell",
      .args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", platform::utf8_text(script),
               "-LauncherPid", std::to_string(platform::process_id()), "-Un", entry->uninstall,
               "-Dir", dir, "-Exe", exe_text, "-Name", std::string(LAUNCHER_NAME)},
      .creation_flags = platform::CREATE_NO_WINDOW,
  });
  if (!started) return std::unexpected("The uninstaller didn't start.");
  script_file.keep();
  // The script waits for this process to end before it touches anything.
  app.request_exit(0);
  return {};
}

}  // namespace

bool launcher_uninstall_command(const Services& services, shell::Call& call) {
  guarded(call.responder,
          [&] { answer_outcome(call.responder, launcher_uninstall(services, *call.app)); });
  return true;
}

}  // namespace zorla::commands
