// Commands run in launcher processes of their own (command_child), alone, side by side, or in a
// mount namespace whose temporary folder is a small tmpfs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorla::test {

// `text` as one word of a shell command.
inline std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command line that runs the command child with these environment settings and arguments.
inline std::string child_command(const std::vector<std::pair<std::string, std::string>>& env,
                                 const std::vector<std::string>& args) {
  std::string command = "env";
  for (const auto& [name, value] : env) command += " " + name + "=" + shell_word(value);
  command += " " + shell_word(COMMAND_CHILD);
  for (const auto& arg : args) command += " " + shell_word(arg);
  return command;
}

// What a shell command printed on its standard output, and its exit status.
inline std::pair<int, std::string> shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, out};
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Runs `command` in a mount namespace of its own where `folder` is a tmpfs of `size` (as mount
// takes it), filled up first when `fill`. Its output, then the files left in the tmpfs, one a
// line ("./name", sorted); or why it can't be run here.
inline std::expected<std::string, std::string> in_small_tmpfs(const std::filesystem::path& folder,
                                                              const std::string& size, bool fill,
                                                              const std::string& command) {
  if (::geteuid() != 0) return std::unexpected("mounting a tmpfs needs root");
  if (shell_output("unshare -m true 2>/dev/null").first != 0) {
    return std::unexpected("unshare -m can't make a mount namespace here");
  }
  const std::string at = shell_word(folder.string());
  std::string script = "mount -t tmpfs -o size=" + size + " tmpfs " + at + " || exit 77\n";
  if (fill) script += "cat /dev/zero > " + at + "/filler 2>/dev/null\n";
  script += command + "\ncd " + at + " && find . ! -type d | sort\n";
  auto [status, out] = shell_output("unshare -m sh -c " + shell_word(script));
  if (status == 77) return std::unexpected("a tmpfs can't be mounted here");
  return out;
}

}  // namespace zorla::test
