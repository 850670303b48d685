/*
 * Builder draws a command key on construction, lists the operation groups it offers (adding
 * updater only when an updater is set), and before start checks that the configuration carries
 * readable updater settings. end_process flushes output and exits at once; fail_fast prints a
 * message and aborts.
 */
#include "shell/application.hpp"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define ZORLA_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORLA_LEAK_CHECK 1
#endif
#endif
#ifdef ZORLA_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "shell/command_key.hpp"
#include "shell/updater.hpp"

namespace zorla::shell {

Builder::Builder() : key_(draw_command_key()) {}

std::set<std::string, std::less<>> Builder::operation_groups() const {
  std::set<std::string, std::less<>> groups{"path", "event",     "window", "webview",
                                            "app",  "resources", "image",  "menu"};
  if (updater_) groups.insert("updater");
  return groups;
}

std::expected<void, std::string> Builder::init_facilities(const AppContext& context) const {
  if (!updater_) return {};
  auto settings = context.config.plugins.find("updater");
  if (settings == context.config.plugins.end()) {
    return std::unexpected("the updater has no settings");
  }
  if (auto read = read_updater_settings(*settings); !read) {
    return std::unexpected(read.error());
  }
  return {};
}

void end_process(int code) {
  // std::_Exit skips atexit handlers and stream flushing, so every open output stream is flushed
  // here first.
  std::fflush(nullptr);
#ifdef ZORLA_LEAK_CHECK
  // Ends the process with the sanitizer's own status when something leaked.
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

void fail_fast(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  // Aborts rather than exiting, so no cleanup runs after the message.
  std::abort();
}

}  // namespace zorla::shell
