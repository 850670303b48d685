// The per-run command key: only a page into which the shell injected its bridge knows it, and
// every call must carry it.
#pragma once

#include <string>
#include <string_view>

namespace zorla::shell {

// 16 bytes from the system's random source as Z85 text (20 characters).
std::string draw_command_key();

// Compares in time independent of where the texts differ.
bool same_key(std::string_view expected, std::string_view given);

}  // namespace zorla::shell
