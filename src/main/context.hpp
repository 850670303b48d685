// The application context of the launcher, made from the compiled-in settings.
#pragma once

#include <optional>

#include "shell/context.hpp"

namespace zorla {

// Builds the whole context; it cannot fail in a way its caller sees (a missing icon is left out;
// settings that do not read are a build fault and throw).
shell::AppContext build_context(shell::AssetTable assets);

// The program's own window icon, or nothing when it has none.
std::optional<shell::WindowIcon> read_default_window_icon();

}  // namespace zorla
