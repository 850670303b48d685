#include "support/http_server.hpp"

#include <stdexcept>

namespace zorla::test {

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
HttpServer::HttpServer(const std::string& cert_file, const std::string& key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())),
      tls_(true) {}
#endif

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no loopback port to listen on");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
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
  released_cv_.wait_for(lock, limit, [this] { return released_; });
}

}  // namespace zorla::test
