// What the real-window tests share: a child process read line by line, the X server's
// programs (xdotool, xprop, import), the page's reports, the engine's web processes and the
// error dialog. Each test program defines HARNESS, LSAN_SUPPRESSIONS and SCREENSHOT_DIR.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "shell_run.hpp"

namespace zorla::window_test {

using namespace std::chrono_literals;
using base::Json;
using Clock = std::chrono::steady_clock;

// A child process whose standard output is read line by line.
class Child {
 public:
  // Runs `program` with `args`.
  explicit Child(const std::string& program, const std::vector<std::string>& args = {}) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      // Sanitizer builds check the child for leaks as it ends; what the system's libraries
      // keep for the whole run is not counted.
      setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS, 1);
      execvp(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      std::string pending;
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          std::lock_guard lock(mutex_);
          lines_.push_back(pending.substr(0, nl));
          pending.erase(0, nl + 1);
          changed_.notify_all();
        }
      }
      close(fd);
    });
  }
  ~Child() {
    if (!exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    reader_.join();
  }

  // The first line that starts with `prefix`, without it.
  std::optional<std::string> wait_line(const std::string& prefix, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& line : lines_) {
        if (line.starts_with(prefix)) found = line.substr(prefix.size());
      }
      return found.has_value();
    });
    return found;
  }

  // The value of the page's report `name`, once it arrives.
  std::optional<Json> report(const std::string& name, std::chrono::seconds limit) {
    auto line = wait_line("REPORT {\"name\":" + base::json_string(name) + ",", limit);
    if (!line) return std::nullopt;
    return Json::parse("{" + *line).at("value");
  }

  // The page's reports by name, once it reported "ready".
  std::map<std::string, Json> reports(std::chrono::seconds limit) {
    std::map<std::string, Json> out;
    if (!wait_line("REPORT {\"name\":\"ready\"", limit)) return out;
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (!line.starts_with("REPORT ")) continue;
      auto json = Json::parse(line.substr(7));
      out[json.at("name").get<std::string>()] = json.at("value");
    }
    return out;
  }

  pid_t pid() const { return pid_; }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::optional<int> wait_exit(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::optional<int> exit_code_;
};

using test::run;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

inline Geometry geometry(const std::string& window) {
  Geometry g;
  const std::string text = run("xdotool getwindowgeometry --shell " + window);
  auto value = [&](const std::string& key) {
    const auto at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + key.size() + 1));
  };
  g.x = value("X");
  g.y = value("Y");
  g.width = value("WIDTH");
  g.height = value("HEIGHT");
  return g;
}

inline std::string wm_state(const std::string& window) {
  return run("xprop -id " + window + " _NET_WM_STATE");
}

// Polls `check` until it holds or the time is up. The limit is generous: a check that holds
// returns at once, and a loaded machine (parallel tests, sanitizers) can take seconds to move a
// window.
template <typename F>
inline bool eventually(F check, std::chrono::milliseconds limit = 15000ms) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

inline std::string find_window() {
  std::string id;
  eventually(
      [&] {
        id = run("xdotool search --onlyvisible --name '^ZORLA Launcher$' | head -1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return !id.empty();
      },
      20000ms);
  return id;
}

inline void click(const std::string& window, int x, int y, int count = 1) {
  run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
      " click --repeat " + std::to_string(count) + " --delay 80 1");
}

// A press on (x, y) of the window, a move by (dx, dy) and a release.
inline void drag(const std::string& window, int x, int y, int dx, int dy) {
  run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
      " mousedown 1 sleep 0.2 mousemove_relative -- 10 5 sleep 0.2 mousemove_relative -- " +
      std::to_string(dx - 10) + " " + std::to_string(dy - 5) + " sleep 0.3 mouseup 1");
}

inline void screenshot(const std::string& name) {
  std::filesystem::create_directories(SCREENSHOT_DIR);
  run("import -window root " + std::string(SCREENSHOT_DIR) + "/" + name + ".png");
}

// An environment variable set, or unset with a null value, for the scope's life; the value
// before comes back at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    set(value);
  }
  ~ScopedEnv() { set(before_ ? before_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> before_;
};

// The page's reports named `name` so far, oldest first.
inline std::vector<Json> reports_named(Child& child, const std::string& name) {
  std::vector<Json> out;
  const std::string prefix = "REPORT {\"name\":" + base::json_string(name) + ",";
  for (const auto& line : child.lines()) {
    if (line.starts_with(prefix)) out.push_back(Json::parse(line.substr(7)).at("value"));
  }
  return out;
}

// The reports named `name` once there are `count` of them, or as many as came in time.
inline std::vector<Json> wait_reports(Child& child, const std::string& name, size_t count,
                                      std::chrono::milliseconds limit) {
  std::vector<Json> out;
  eventually([&] { return (out = reports_named(child, name)).size() >= count; }, limit);
  return out;
}

// The engine's web processes below this test process (the harness's, behind the sandbox's
// launcher), found by their name in /proc.
inline std::vector<pid_t> web_processes() {
  std::map<pid_t, pid_t> parents;
  std::vector<pid_t> named;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    // "pid (name) state ppid ...", where the name may hold spaces and parentheses.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    parents[pid] = parent;
    if (stat.substr(open + 1, close - open - 1) == "WebKitWebProces") named.push_back(pid);
  }
  std::erase_if(named, [&](pid_t pid) {
    for (int hops = 0; hops < 16 && pid > 1; ++hops) {
      if (pid == getpid()) return false;
      const auto it = parents.find(pid);
      if (it == parents.end()) return true;
      pid = it->second;
    }
    return true;
  });
  return named;
}

inline std::string first_line(const std::string& text) {
  return text.substr(0, text.find_first_of("\n "));
}

// An error dialog shows instead of the launcher's window, and the process waits for the user
// to read it; closing it ends the process as a fatal error does (abort).
inline void expect_error_dialog_then_abort(Child& harness, const std::string& shot) {
  std::string dialog;
  if (!eventually(
          [&] {
            dialog = first_line(run("xdotool search --onlyvisible --name '^Error$'"));
            return !dialog.empty();
          },
          30000ms)) {
    ADD_FAILURE() << "no error dialog appeared";
    return;
  }
  screenshot(shot);
  EXPECT_TRUE(first_line(run("xdotool search --onlyvisible --name '^ZORLA Launcher$'")).empty());
  EXPECT_FALSE(harness.wait_exit(2s)) << "the process did not wait for the user";
  std::optional<int> code;
  for (int attempt = 0; attempt < 5 && !code; ++attempt) {
    run("xdotool windowactivate --sync " + dialog + " key --clearmodifiers Return");
    code = harness.wait_exit(3s);
  }
  EXPECT_EQ(code, 128 + SIGABRT);
}

// The page takes the steps it was given and stays the launcher's page, with working calls, in
// the web process it started in: it loads once, and no web process ends or starts meanwhile.
inline void expect_steps_taken_in_one_web_process(Child& harness, const std::string& shot) {
  ASSERT_TRUE(harness.report("ready", 60s)) << "the page did not start";
  std::vector<pid_t> before = web_processes();
  ASSERT_FALSE(before.empty()) << "no web process found";
  const auto settled = harness.report("settled", 90s);
  screenshot(shot);
  ASSERT_TRUE(settled) << "the page did not take its steps";
  EXPECT_EQ(settled->at("href"), "zorla://localhost/index.html");
  EXPECT_EQ(settled->at("version"), (Json{{"ok", "0.1.7"}}));
  EXPECT_EQ(reports_named(harness, "ready").size(), 1u) << "the page was loaded again";
  std::vector<pid_t> after = web_processes();
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

}  // namespace zorla::window_test
