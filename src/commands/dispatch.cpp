/*
 * Routes a call by its name to the command that serves it. catalog and launcher_version are
 * answered right here; the rest go to bodies that answer at once or start a task that will. A
 * false return means no name matched and the call is still unanswered.
 */
#include "commands/dispatch.hpp"

#include <string_view>

#include "base/identity.hpp"
#include "commands/apps.hpp"
#include "commands/bodies.hpp"

namespace zorla::commands {

bool dispatch_command(const Services& services, shell::Call call) {
  // Exact, case-sensitive byte comparison: no trimming, folding or prefix match.
  const std::string name = call.name;
  if (name == "catalog") {
    // Answered inline; a throw while building or sending the catalog becomes the call's failure
    // through guarded.
    guarded(call.responder, [&] { call.responder.answer_json(catalog_json()); });
    return true;
  }
  if (name == "install") return install_command(services, call);
  if (name == "app_state") return app_state_command(services, call);
  if (name == "uninstall") return uninstall_command(services, call);
  if (name == "launch") return launch_command(services, call);
  if (name == "open_url") return open_url_command(services, call);
  if (name == "open_folder") return open_folder_command(services, call);
  if (name == "launcher_version") {
    call.responder.answer_text(LAUNCHER_VERSION);
    return true;
  }
  if (name == "launcher_update") return launcher_update_command(services, call);
  if (name == "launcher_uninstall") return launcher_uninstall_command(services, call);
  if (name == "launcher_install_update") return launcher_install_update_command(services, call);
  // Left unanswered here, so the caller can report the unknown command.
  return false;
}

}  // namespace zorla::commands
