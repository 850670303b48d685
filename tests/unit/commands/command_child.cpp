// Runs one command the way a launcher process does, so tests can run two launchers at once, or
// one in a mount namespace of its own. Its arguments: the command's name, then for `install` the
// app's id. Its set-up comes from the environment: ZORLA_TEST_TEMP (the temporary folder),
// ZORLA_TEST_REGISTRY (the root of the registry stand-in), ZORLA_TEST_UPDATE_URL and
// ZORLA_TEST_PUBLIC_KEY (the built-in app's release endpoint and signing key). It prints "ok" or
// "failed", a space and the answer's JSON on one line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/dispatch.hpp"
#include "platform/posix/registry_posix.hpp"
#include "support/support.hpp"

namespace {

using namespace zorla;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string update_url = env("ZORLA_TEST_UPDATE_URL");
  const std::string public_key = env("ZORLA_TEST_PUBLIC_KEY");
  commands::AppInfo record = commands::APPS[0];
  record.update_url = update_url;
  record.public_key = public_key;
  platform::FolderRegistry registry(env("ZORLA_TEST_REGISTRY"));
  auto processes = platform::system_process_starter(ZORLA_BIN_DIR);
  commands::Services services{.registry = registry,
                              .processes = *processes,
                              .temp_dir = env("ZORLA_TEST_TEMP"),
                              .apps = std::span<const commands::AppInfo>(&record, 1)};
  auto app = std::make_shared<test::RecordingApp>();
  base::Json args = argc > 2 ? base::Json{{"id", argv[2]}} : base::Json(nullptr);
  test::PendingCall pending;
  commands::dispatch_command(services, pending.make(argv[1], std::move(args), app));
  const auto answer = pending.wait(std::chrono::seconds(50));
  std::printf("%s %s\n", answer && answer->ok ? "ok" : "failed",
              answer ? answer->json.c_str() : "no answer");
  std::fflush(stdout);
  // Ending here keeps a runtime worker that is still letting go of the call from meeting static
  // destructors.
  std::_Exit(0);
}
