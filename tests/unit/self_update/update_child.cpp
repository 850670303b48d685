// Runs launcher_install_update the way the launcher does, in a process of its own, so a test can
// read how the process ended. It is started without arguments and takes its set-up from the
// environment. Exit 0 means the update ended the process; otherwise the answer is printed and
// the exit code is 3. ZORLA_TEST_MEMORY_LIMIT, when set, caps its address space (in bytes), and
// ZORLA_TEST_FILE_LIMIT the size of any file it writes (a write past it fails as on a full disk);
// both limits are posix only. The Windows tests build it too.
#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "commands/dispatch.hpp"
#include "platform/memory_registry.hpp"
#include "platform/system.hpp"
#include "support/support.hpp"

namespace {

using namespace zorla;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An application handle whose clean-up leaves a mark the test can look for.
class ChildApp final : public shell::AppHandle {
 public:
  explicit ChildApp(base::Json settings) : settings_(std::move(settings)) {}
  std::expected<void, std::string> emit(std::string_view event, std::string) override {
    std::fprintf(stderr, "event %.*s\n", static_cast<int>(event.size()), event.data());
    return {};
  }
  void request_exit(int) override {}
  shell::TaskRuntime& runtime() override { return runtime_; }
  const base::Json& updater_settings() const override { return settings_; }
  void cleanup_before_exit() override { std::ofstream(env("ZORLA_TEST_CLEANUP_MARK")) << "done"; }

 private:
  base::Json settings_;
  shell::TaskRuntime runtime_;
};

}  // namespace

int main() {
#ifndef _WIN32
  if (const auto limit = env("ZORLA_TEST_MEMORY_LIMIT"); !limit.empty()) {
    const rlimit cap{std::stoull(limit), std::stoull(limit)};
    if (setrlimit(RLIMIT_AS, &cap) != 0) return 4;
  }
  if (const auto limit = env("ZORLA_TEST_FILE_LIMIT"); !limit.empty()) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{std::stoull(limit), std::stoull(limit)};
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) return 4;
  }
#endif
  platform::MemoryRegistry registry;
  auto processes = platform::system_process_starter(platform::own_program_path()->parent_path());
  commands::Services services{registry, *processes, env("ZORLA_TEST_TEMP")};
  services.trusted_ca_file = env("ZORLA_TEST_CA_FILE");
  auto app = std::make_shared<ChildApp>(base::Json::parse(env("ZORLA_TEST_UPDATER")));
  test::PendingCall pending;
  commands::dispatch_command(services, pending.make("launcher_install_update", nullptr, app));
  const auto answer = pending.wait(std::chrono::seconds(50));
  std::printf("%s\n", answer ? answer->json.c_str() : "no answer");
  std::fflush(stdout);
  // The runtime's workers may still be letting go of the call; ending here keeps a worker from
  // meeting static destructors, which would change the exit code the test reads.
  std::_Exit(3);
}
