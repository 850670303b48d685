/*
 * Runs a cpp-httplib server on a loopback ephemeral port in a thread of its own, and builds a
 * loopback port whose connections never complete. Routes are registered before start(), handlers
 * may block in hold(), and the destructor releases those handlers first, then stops the server and
 * joins its thread.
 */
#include "support/http_server.hpp"

#include <stdexcept>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zorla::test {

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
HttpServer::HttpServer(const std::string& cert_file, const std::string& key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())),
      tls_(true) {}
#endif

HttpServer::~HttpServer() {
  {
    // The flag is set under the mutex so a handler in hold() can't check it and then miss the
    // notify.
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
  // Held handlers are woken before the stop, so none sits out its full limit while the server
  // shuts down.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no loopback port to listen on");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // start() returns once the server runs or after ten seconds, whichever comes first.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string HttpServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

void HttpServer::hold(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate sends a spurious wakeup back to waiting, and returns at once if the release
  // already happened.
  released_cv_.wait_for(lock, limit, [this] { return released_; });
}

namespace {

void close_socket(socket_t socket) {
  if (socket == INVALID_SOCKET) return;
#ifdef _WIN32
  ::closesocket(socket);
#else
  ::close(socket);
#endif
}

}  // namespace

UnansweredPort::UnansweredPort() {
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no Winsock");
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0, so bind picks an ephemeral port; getsockname writes that port into
  // `address`, which `named` points at, so connect must come after it.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  queued_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const auto* named = reinterpret_cast<sockaddr*>(&address);
  if (listener_ == INVALID_SOCKET || queued_ == INVALID_SOCKET ||
      ::bind(listener_, named, sizeof(address)) != 0 || ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::connect(queued_, named, sizeof(address)) != 0) {
    // Each socket that was opened is closed; close_socket passes over INVALID_SOCKET.
    close();
    throw std::runtime_error("no loopback port to fill");
  }
  port_ = ntohs(address.sin_port);
}

UnansweredPort::~UnansweredPort() {
  close();
}

void UnansweredPort::close() {
  close_socket(queued_);
  close_socket(listener_);
#ifdef _WIN32
  WSACleanup();
#endif
}

std::string UnansweredPort::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace zorla::test
