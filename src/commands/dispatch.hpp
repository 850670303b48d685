// The launcher's only command handler: matches the eleven command names and runs each command
// at once or as a task.
#pragma once

#include "commands/services.hpp"
#include "shell/call.hpp"

namespace zorla::commands {

// True when `call.name` is one of the launcher's commands (the call is answered, or handed to a
// task that will answer it); false otherwise, and the caller answers "Command {} not found".
bool dispatch_command(const Services& services, shell::Call call);

}  // namespace zorla::commands
