#include "commands/bodies.hpp"

namespace zorla::commands {

bool app_state_command(const Services&, shell::Call&) { return false; }

}  // namespace zorla::commands
