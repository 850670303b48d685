#include "commands/bodies.hpp"

namespace zorla::commands {

bool launch_command(const Services&, shell::Call&) { return false; }
bool uninstall_command(const Services&, shell::Call&) { return false; }
bool open_folder_command(const Services&, shell::Call&) { return false; }
bool open_url_command(const Services&, shell::Call&) { return false; }

}  // namespace zorla::commands
