// The launcher's own update through the shell's self-update facility.
#include <string>

#include "base/identity.hpp"
#include "commands/bodies.hpp"
#include "shell/updater.hpp"

namespace zorla::commands {

namespace {

std::expected<shell::Updater, std::string> set_up_updater(const Services& services,
                                                          const shell::Call& call) {
  return shell::Updater::set_up(*call.app, {.current_version = std::string(LAUNCHER_VERSION),
                                            .user_agent = std::string(USER_AGENT),
                                            .extra_ca_file = services.trusted_ca_file,
                                            .temp_dir = services.temp_dir,
                                            .processes = services.processes,
                                            .stall = services.limits.download_stall,
                                            .stall_bytes = services.limits.download_stall_bytes});
}

void launcher_update(const Services& services, shell::Call& call) {
  auto updater = set_up_updater(services, call);
  if (!updater) return call.responder.fail(updater.error());
  // A failed check is told apart from "nothing newer", so the page never calls the launcher up
  // to date when it couldn't ask.
  auto found = updater->check();
  if (!found) return call.responder.fail(found.error());
  if (*found) return call.responder.answer_text((*found)->version);
  call.responder.answer_null();
}

void launcher_install_update(const Services& services, shell::Call& call) {
  auto updater = set_up_updater(services, call);
  if (!updater) return call.responder.fail(updater.error());
  auto found = updater->check();
  if (!found) return call.responder.fail(found.error());
  if (!*found) return call.responder.fail("Already up to date.");
  // Returns only when the update could not be installed; otherwise the process has ended.
  call.responder.fail(updater->download_and_install(*call.app, **found, {}, {}));
}

}  // namespace

bool launcher_update_command(const Services& services, shell::Call& call) {
  start_task(services, call, launcher_update);
  return true;
}

bool launcher_install_update_command(const Services& services, shell::Call& call) {
  start_task(services, call, launcher_install_update);
  return true;
}

}  // namespace zorla::commands
