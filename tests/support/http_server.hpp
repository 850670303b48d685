// A cpp-httplib server on 127.0.0.1 with an ephemeral port, for tests that need real HTTP, and a
// loopback port that never completes a connection.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zorla::test {

class HttpServer {
 public:
  HttpServer() = default;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  // A server that speaks TLS with this certificate and key (PEM files); the Windows build serves
  // through the Winsock stand-in in win32/, which speaks plain HTTP only.
  HttpServer(const std::string& cert_file, const std::string& key_file);
#endif
  // Lets go of held handlers, stops the server and waits for its thread.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Register routes here, then call start().
  httplib::Server& routes() { return *server_; }
  // Binds to an ephemeral loopback port and listens on a thread of its own.
  void start();

  int port() const { return port_; }
  // "http://127.0.0.1:{port}{path}", or "https://..." for a TLS server
  std::string url(std::string_view path) const;

  // Keeps a handler waiting (a stalled server) until the server shuts down or `limit` passes.
  void hold(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::unique_ptr<httplib::Server> server_ = std::make_unique<httplib::Server>();
  bool tls_ = false;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

// A loopback port where a connection never opens: a listener that never accepts, with a backlog
// of 0 and its one place taken, so the system leaves every further attempt unanswered.
class UnansweredPort {
 public:
  UnansweredPort();
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;

  // "http://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;

 private:
  void close();

  socket_t listener_ = INVALID_SOCKET;
  socket_t queued_ = INVALID_SOCKET;
  int port_ = 0;
};

}  // namespace zorla::test
