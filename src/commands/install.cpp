#include "commands/bodies.hpp"

namespace zorla::commands {

bool install_command(const Services&, shell::Call&) { return false; }

}  // namespace zorla::commands
