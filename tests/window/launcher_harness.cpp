// The launcher as a user runs it (its own page, policy and commands), with the built-in app's
// release endpoint and signing key (ZORLA_TEST_UPDATE_URL, ZORLA_TEST_PUBLIC_KEY), the registry
// stand-in's root (ZORLA_TEST_REGISTRY), the self-update's settings (ZORLA_TEST_UPDATER, as JSON)
// and an extra trusted certificate (ZORLA_TEST_CA_FILE) given by a test, so several of them can
// run side by side against a loopback server. A script of the test's own
// (ZORLA_TEST_START_SCRIPT) runs in the page's world and tells what the page shows through
// "report", printed on standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/dispatch.hpp"
#include "launcher_assets.hpp"
#include "main/context.hpp"
#include "platform/posix/registry_posix.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "shell/application.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  using namespace zorla;
  static const std::string update_url = env("ZORLA_TEST_UPDATE_URL");
  static const std::string public_key = env("ZORLA_TEST_PUBLIC_KEY");
  static const commands::AppInfo record = [] {
    commands::AppInfo app = commands::APPS[0];
    app.update_url = update_url;
    app.public_key = public_key;
    return app;
  }();
  static const platform::FolderRegistry registry(env("ZORLA_TEST_REGISTRY"));
  static const auto processes = platform::system_process_starter(ZORLA_BIN_DIR);
  static const commands::Services services{.registry = registry,
                                           .processes = *processes,
                                           .temp_dir = platform::temp_dir(),
                                           .trusted_ca_file = env("ZORLA_TEST_CA_FILE"),
                                           .apps = std::span(&record, 1)};

  shell::Builder builder;
  builder.register_updater();
  builder.set_command_handler([](shell::Call call) {
    if (call.name == "report") {
      std::fputs(("REPORT " + base::to_json_text(call.args) + "\n").c_str(), stdout);
      std::fflush(stdout);
      call.responder.answer_null();
      return true;
    }
    return commands::dispatch_command(services, std::move(call));
  });

  auto context = build_context(launcher_assets());
  if (!env("ZORLA_TEST_START_SCRIPT").empty()) {
    context.interface_scripts.push_back(env("ZORLA_TEST_START_SCRIPT"));
  }
  if (!env("ZORLA_TEST_UPDATER").empty()) {
    context.config.plugins["updater"] = base::Json::parse(env("ZORLA_TEST_UPDATER"));
  }
  auto app = shell::build_application(std::move(builder), std::move(context));
  if (!app) shell::fail_at_start("error while running the ZORLA Launcher: " + app.error());
  shell::end_process((*app)->run());
}
