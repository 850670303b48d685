#include "commands/bodies.hpp"

namespace zorla::commands {

bool launcher_uninstall_command(const Services&, shell::Call&) { return false; }

}  // namespace zorla::commands
