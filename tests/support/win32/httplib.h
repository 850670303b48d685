// The part of cpp-httplib's server interface that the tests use, over Winsock, for the Windows
// build: Debian ships cpp-httplib's implementation only as a Linux library. One thread serves
// each connection, every answer closes its connection, and only GET is routed, by exact path.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using socket_t = SOCKET;  // as cpp-httplib names it

namespace httplib {

struct DataSink {
  std::function<bool(const char* data, size_t size)> write;
  std::function<void()> done;
};

using ContentProvider = std::function<bool(size_t offset, size_t length, DataSink& sink)>;
using ContentProviderWithoutLength = std::function<bool(size_t offset, DataSink& sink)>;
using ContentProviderResourceReleaser = std::function<void(bool success)>;

struct Request {
  std::string method;
  std::string path;                                 // without the query
  std::string target;                               // as sent, with the query
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::multimap<std::string, std::string> params;   // from the query, decoded

  std::string get_header_value(const std::string& key, size_t id = 0) const;
  std::string get_param_value(const std::string& key, size_t id = 0) const;
};

struct Response {
  int status = -1;
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string content_type;
  bool has_provider = false;
  bool chunked = false;
  size_t content_length = 0;
  ContentProvider provider;
  ContentProviderWithoutLength chunked_provider;

  void set_header(const std::string& key, const std::string& value);
  void set_content(const std::string& text, const std::string& type);
  void set_content(const char* data, size_t size, const std::string& type);
  void set_content_provider(size_t length, const std::string& type, ContentProvider provider,
                            ContentProviderResourceReleaser releaser = nullptr);
  void set_chunked_content_provider(const std::string& type, ContentProviderWithoutLength provider,
                                    ContentProviderResourceReleaser releaser = nullptr);
  void set_redirect(const std::string& url, int status = 302);
};

class Server {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Server& Get(const std::string& path, Handler handler);
  int bind_to_any_port(const std::string& host, int socket_flags = 0);
  bool listen_after_bind();
  bool is_running() const { return running_; }
  void stop();

 private:
  void serve(SOCKET client);

  std::map<std::string, Handler> routes_;
  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<SOCKET> clients_;
  std::vector<std::thread> threads_;
};

}  // namespace httplib
