/*
 * Answers posix questions about this process and machine: the temporary folder, per-user names,
 * the program's path and arguments read from /proc, byte-for-byte path conversions, path tests and
 * random bytes from getrandom.
 */
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/system.hpp"

namespace zorla::platform {

namespace fs = std::filesystem;

fs::path temp_dir() {
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
  // Any failure of the library lookup falls back to /tmp.
  return ec ? fs::path("/tmp") : dir;
}

std::string per_user_name(std::string_view name) {
  // Uses the effective user id: "lock" for user 1000 becomes "lock-1000".
  return std::string(name) + "-" + std::to_string(::geteuid());
}

std::expected<fs::path, SystemError> own_program_path() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(system_error(ec.value()));
  return path;
}

uint32_t process_id() {
  return static_cast<uint32_t>(::getpid());
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  // cmdline ends each argument with a NUL; the first one, the program path, is dropped.
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(std::move(arg));
  if (!args.empty()) args.erase(args.begin());
  return args;
}

bool is_folder_separator(char c) {
  return c == '/';
}

fs::path utf8_path(std::string_view text) {
  return fs::path(std::string(text));
}

std::string utf8_text(const fs::path& path) {
  return path.native();
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void fill_random(std::span<std::byte> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may fill less than asked, so the loop continues from `done`.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // without randomness nothing the launcher keys can be trusted
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace zorla::platform
