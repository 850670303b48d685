// Start-up time and memory of the launcher against a minimal WebKitGTK window showing the same
// page: process start to the page's load-finished, and the summed PSS of the program and every
// process below it (the web content and network processes) once the page has settled.
//   zorla-startup-bench [rounds]      (needs an X display; see benchmarks/run.sh)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Every process whose chain of parents leads to `root`, and `root` itself.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name may hold spaces and parentheses; the fields after it are plain.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        out.push_back(pid);
        break;
      }
      auto it = parent.find(p);
      if (it == parent.end()) break;
      p = it->second;
    }
  }
  return out;
}

long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value;
  std::string unit;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    std::getline(in, unit);
  }
  return 0;
}

struct Sample {
  double startup_ms = 0;
  double pss_mb = 0;
  size_t processes = 0;
};

std::optional<Sample> measure(const std::string& program) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const long long start = monotonic_ns();
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[256];
  long long loaded = 0;
  for (ssize_t n; !loaded && (n = read(fds[0], buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<size_t>(n));
    if (auto at = out.find("LOADED "); at != std::string::npos && out.find('\n', at) != out.npos) {
      loaded = std::stoll(out.substr(at + 7));
    }
  }
  std::optional<Sample> sample;
  if (loaded) {
    // Let the page finish what it starts at load (first command answers, fonts, pictures).
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Sample s;
    s.startup_ms = static_cast<double>(loaded - start) / 1e6;
    for (pid_t p : process_tree(pid)) s.pss_mb += static_cast<double>(pss_kb(p)) / 1024.0;
    s.processes = process_tree(pid).size();
    sample = s;
  }
  const auto tree = process_tree(pid);
  for (pid_t p : tree) kill(p, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  const std::vector<std::pair<std::string, std::string>> programs = {
      {"launcher", (here / "zorla-bench-launcher").string()},
      {"minimal window", (here / "zorla-bench-minimal").string()}};

  // One unmeasured start of each warms the file cache and the engine's data folders.
  for (const auto& [name, program] : programs) measure(program);

  std::map<std::string, std::vector<double>> startup, memory;
  std::map<std::string, size_t> processes;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [name, program] : programs) {
      auto sample = measure(program);
      if (!sample) {
        std::fprintf(stderr, "%s did not load its page\n", name.c_str());
        return 1;
      }
      startup[name].push_back(sample->startup_ms);
      memory[name].push_back(sample->pss_mb);
      processes[name] = sample->processes;
    }
  }
  std::printf("%d rounds, medians\n", rounds);
  std::printf("%-16s %14s %12s %10s\n", "", "start-up (ms)", "PSS (MB)", "processes");
  for (const auto& [name, program] : programs) {
    std::printf("%-16s %14.1f %12.1f %10zu\n", name.c_str(), median(startup[name]),
                median(memory[name]), processes[name]);
  }
  const double time_ratio = median(startup["launcher"]) / median(startup["minimal window"]);
  const double memory_ratio = median(memory["launcher"]) / median(memory["minimal window"]);
  std::printf("launcher / minimal: start-up %.3f (target 1.15), memory %.3f (target 1.10)\n",
              time_ratio, memory_ratio);
  return time_ratio <= 1.15 && memory_ratio <= 1.10 ? 0 : 2;
}
