// The install download, side by side with its yardsticks, over loopback:
//   the launcher's install of a 256 MiB release (download, verify, save, run, delete), in a
//   child process of its own so its peak resident memory is its own;
//   curl -o /dev/null of the same address;
//   one BLAKE2b-512 pass over the same bytes;
//   one plain buffered write of the same bytes into the same temporary folder, by a child that
//   has just received them into memory of its own.
// The hash runs while the bytes arrive, so the floor is max(curl, hash) + write.
// Target: launcher download+verify+save <= 1.15 x floor; launcher peak RSS <= 256 MiB + 64 MiB.
//   install_bench [rounds]
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/http_client.hpp"
#include "commands/install.hpp"
#include "platform/memory_registry.hpp"
#include "platform/system.hpp"
#include "shell/runtime.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/support.hpp"

extern char** environ;

namespace {

using namespace zorla;
using Clock = std::chrono::steady_clock;

constexpr size_t SIZE = size_t{256} << 20;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// An application handle that notes when the download starts and when the saved installer is
// about to run, which brackets the download, the check and the save.
class QuietApp final : public shell::AppHandle {
 public:
  std::optional<Clock::time_point> download_start;
  std::optional<Clock::time_point> downloaded;
  std::optional<Clock::time_point> saved;

  std::expected<void, std::string> emit(std::string_view, std::string payload) override {
    if (!download_start && payload.find("\"download\"") != std::string::npos) {
      download_start = Clock::now();
    }
    if (payload.find("\"verify\"") != std::string::npos) downloaded = Clock::now();
    if (payload.find("\"install\"") != std::string::npos) saved = Clock::now();
    return {};
  }
  void request_exit(int) override {}
  shell::TaskRuntime& runtime() override { return runtime_; }
  const base::Json& updater_settings() const override { return settings_; }
  void cleanup_before_exit() override {}

 private:
  base::Json settings_ = base::Json::object();
  shell::TaskRuntime runtime_;
};

// This process's own peak resident memory in KiB. The wait status's figure can't serve: a child
// started by posix_spawn runs on the parent's memory until it execs, and the parent's high-water
// mark, which holds the benchmark's own copy of the bytes, is carried over into it.
long own_peak_kib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// The child: one install of the built-in app pointed at the bench server.
int run_client(const std::string& update_url, const std::string& public_key) {
  commands::AppInfo record = commands::APPS[0];
  record.update_url = update_url;
  record.public_key = public_key;
  platform::MemoryRegistry registry;
  auto processes = platform::system_process_starter({});
  test::TempDir temp;
  const commands::Services services{.registry = registry,
                                    .processes = *processes,
                                    .temp_dir = temp.path(),
                                    .apps = std::span<const commands::AppInfo>(&record, 1)};
  QuietApp app;
  const auto start = Clock::now();
  auto answer = commands::install(services, app, std::string(record.id));
  const double took = seconds_since(start);
  if (!answer) {
    std::cerr << "install failed: " << answer.error() << "\n";
    return 1;
  }
  if (!app.download_start || !app.downloaded || !app.saved) return 1;
  const auto between = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  std::printf("%.6f %.6f %.6f %ld\n", took, between(*app.download_start, *app.saved),
              between(*app.download_start, *app.downloaded), own_peak_kib());
  return 0;
}

// A plain buffered write of `bytes` to a new file in `folder`, closed, then removed.
double plain_write(const std::filesystem::path& folder, const std::string& bytes) {
  const auto path = folder / "plain-write.bin";
  const auto start = Clock::now();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return -1;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  const double took = seconds_since(start);
  std::filesystem::remove(path);
  return written && closed ? took : -1;
}

// The write yardstick's child: receives the bytes into memory of its own, as the launcher does,
// then times one plain write of them. A process that has just received the bytes writes under
// the same conditions as the launcher (fresh memory for both the bytes and the file's cache).
int run_write(const std::string& url, const std::string& folder) {
  auto client = base::HttpClient::make({});
  if (!client) return 1;
  std::string bytes;
  auto head = client->get(
      {.url = url},
      [&](const base::HttpHead& head) {
        bytes.reserve(head.content_length.value_or(0));
        return head.status == 200;
      },
      [&](std::string_view chunk) {
        bytes.append(chunk);
        return true;
      });
  if (!head || bytes.size() != SIZE) return 1;
  const double took = plain_write(folder, bytes);
  if (took < 0) return 1;
  std::printf("%.6f\n", took);
  return 0;
}

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  std::string out;
};

// Runs a program, timing it from start to exit.
ChildRun run_child(std::vector<std::string> args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ChildRun run;
  if (rc != 0) {
    ::close(fds[0]);
    return run;
  }
  char buf[256];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.seconds = seconds_since(start);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--client") == 0) return run_client(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) return run_write(argv[2], argv[3]);
  if (sodium_init() < 0) return 1;
  const int runs = argc == 2 ? std::max(1, std::atoi(argv[1])) : 5;

  // A shell script installer that exits at once, padded with random bytes to 256 MiB.
  std::string bytes = "#!/bin/sh\nexit 0\n";
  const size_t head = bytes.size();
  bytes.resize(SIZE);
  randombytes_buf(bytes.data() + head, SIZE - head);
  const test::MinisignKey key;
  const std::string signature = key.sign(bytes);

  test::HttpServer server;
  server.routes().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes.data() + offset,
                                                 std::min<size_t>(length, size_t{1} << 20));
                             });
  });
  server.routes().Get("/update", [&](const httplib::Request&, httplib::Response& res) {
    const base::Json document = {
        {"version", "9.9.9"},
        {"platforms",
         {{"windows-x86_64", {{"url", server.url("/setup.exe")}, {"signature", signature}}}}}};
    res.set_content(document.dump(), "application/json");
  });
  server.start();

  const std::string self = platform::own_program_path().value().string();
  // The launcher's installers' folder lies in the system's temporary folder, as this one does.
  const test::TempDir write_folder;
  std::vector<double> launcher_install, launcher_steps, launcher_download, curl, blake, write;
  long launcher_peak = 0;
  for (int run = 0; run < runs; ++run) {
    auto client = run_child({self, "--client", server.url("/update"), key.public_key_base64()});
    if (!client.ok) {
      std::cerr << "the launcher's install failed\n";
      return 1;
    }
    double install_s = 0, steps_s = 0, download_s = 0;
    long peak_kib = 0;
    if (std::sscanf(client.out.c_str(), "%lf %lf %lf %ld", &install_s, &steps_s, &download_s,
                    &peak_kib) != 4) {
      std::cerr << "the launcher's install said nothing\n";
      return 1;
    }
    launcher_install.push_back(install_s);
    launcher_steps.push_back(steps_s);
    launcher_download.push_back(download_s);
    launcher_peak = std::max(launcher_peak, peak_kib);

    auto fetched = run_child({"curl", "-s", "-o", "/dev/null", server.url("/setup.exe")});
    if (!fetched.ok) {
      std::cerr << "curl failed\n";
      return 1;
    }
    curl.push_back(fetched.seconds);

    std::vector<unsigned char> digest(crypto_generichash_BYTES_MAX);
    const auto start = Clock::now();
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    blake.push_back(seconds_since(start));

    auto wrote = run_child({self, "--write", server.url("/setup.exe"), write_folder.path()});
    if (!wrote.ok) {
      std::cerr << "the plain write failed\n";
      return 1;
    }
    write.push_back(std::stod(wrote.out));
  }

  // Medians, and the best of the rounds beside them: on a shared machine the best round is the
  // closer figure for what each step costs by itself.
  const auto best = [](const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
  };
  const auto row = [](const char* what, double mid, double low) {
    std::printf("  %-31s %7.3f s  %7.3f s\n", what, mid, low);
  };
  const double floor = std::max(median(curl), median(blake)) + median(write);
  const double best_floor = std::max(best(curl), best(blake)) + best(write);
  const double ratio = median(launcher_steps) / floor;
  const double best_ratio = best(launcher_steps) / best_floor;
  const double peak_mib = static_cast<double>(launcher_peak) / 1024.0;
  const double peak_limit = static_cast<double>(SIZE >> 20) + 64.0;
  std::printf("256 MiB installer over loopback, %d rounds        median      best\n", runs);
  row("launcher download+verify+save", median(launcher_steps), best(launcher_steps));
  row("  of which the download", median(launcher_download), best(launcher_download));
  row("launcher whole install", median(launcher_install), best(launcher_install));
  row("curl -o /dev/null", median(curl), best(curl));
  row("BLAKE2b-512 pass", median(blake), best(blake));
  row("plain write to the same folder", median(write), best(write));
  row("floor max(curl, hash) + write", floor, best_floor);
  std::printf("  %-31s %7.2f    %7.2f    (target 1.15) -> %s\n", "ratio launcher / floor", ratio,
              best_ratio, ratio <= 1.15 ? "met" : "MISSED");
  std::printf("  launcher peak RSS               %7.1f MiB (limit %.0f MiB) -> %s\n", peak_mib,
              peak_limit, peak_mib <= peak_limit ? "met" : "MISSED");
  return 0;
}
