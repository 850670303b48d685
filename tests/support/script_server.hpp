// A loopback server that answers with exact bytes, for the answers no well-behaved server sends:
// broken status lines, odd lengths, broken chunks, heads that trickle or never end. It speaks
// through plain sockets, BSD or Winsock, so the same cases serve both builds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorla::test {

struct Script {
  // Written once the request's head has been read: at once, or a byte every `pace`.
  std::string answer;
  std::chrono::milliseconds pace{0};
  // Then written again and again until the client goes away, `limit` passes or `repeat_bytes`
  // are out (the last copy cut short to make the count exact).
  std::string repeat{};
  uint64_t repeat_bytes = uint64_t{64} << 20;
};

// Serves one connection at a time on a thread of its own, each with the same script, and closes
// it at the end. Every wait looks at the stop flag, and no connection outlives `limit`.
class ScriptServer {
 public:
  explicit ScriptServer(Script script, std::chrono::milliseconds limit = std::chrono::seconds(30));
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // "http://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;
  int port() const { return port_; }
  // Bytes written so far, over every connection.
  uint64_t sent() const { return sent_; }
  // The target of each request's line, in the order they came ("/d/s?q=1").
  std::vector<std::string> targets() const;

 private:
  void run();
  void serve(uintptr_t client);

  Script script_;
  std::chrono::milliseconds limit_;
  uintptr_t listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> sent_{0};
  mutable std::mutex targets_mutex_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

}  // namespace zorla::test
