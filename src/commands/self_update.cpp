#include "commands/bodies.hpp"

namespace zorla::commands {

bool launcher_update_command(const Services&, shell::Call&) { return false; }
bool launcher_install_update_command(const Services&, shell::Call&) { return false; }

}  // namespace zorla::commands
