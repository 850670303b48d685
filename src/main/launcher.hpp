// Start-up: turns the compiled-in configuration into a running window.
#pragma once

#include "shell/application.hpp"

namespace zorla {

// The program's main body. Never returns: the process ends inside the event loop.
[[noreturn]] void launcher_main();

namespace detail {
// launcher_main with observers, for measurements of the real start-up.
[[noreturn]] void launcher_main_with(shell::Hooks hooks);
}  // namespace detail

}  // namespace zorla
