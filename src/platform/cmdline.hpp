// The Windows command line for a program and its arguments, quoted so that the usual splitting
// rules give back exactly the arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorla::platform {

// One argument quoted for the command line: left bare unless it is empty or holds a space or a
// tab; a double quote gets a backslash before it, and backslashes before a quote or the closing
// quote are doubled.
std::u16string quote_windows_arg(std::u16string_view arg);

// The arguments a parameter text holds, split by the rules Windows programs read their command
// lines with: white space between arguments, double quotes around spaces, a backslash before a
// quote for a quote, and two quotes inside quotes for one.
std::vector<std::string> split_windows_args(std::string_view text);

// The program in double quotes, then each argument after one space.
std::u16string windows_command_line(std::u16string_view program,
                                    const std::vector<std::u16string>& args);

}  // namespace zorla::platform
