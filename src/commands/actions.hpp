// Helpers the app actions share with the launcher's own removal.
#pragma once

#include <string>

namespace zorla::commands {

// The folder that holds `path`: the path without its last component, or "" when it has none.
std::string parent_folder(const std::string& path);

}  // namespace zorla::commands
