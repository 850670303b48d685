/*
 * Serves HTTP/1.1 GET requests over Winsock for tests. Handlers are added with Get, and
 * bind_to_any_port opens a listener on a port the system picks. listen_after_bind then blocks,
 * accepting each connection and starting a thread that runs serve on it. serve reads and parses
 * the request head, runs the handler for the exact path, and writes a whole body, a fixed-length
 * provider or chunks. stop sets the shared stop flag that every wait checks, then shuts down,
 * joins and closes each connection.
 */
#include "httplib.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace httplib {

namespace {

std::string lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Waits until `socket` can be read or written, looking at the stop flag every 100 ms: under
// Wine a shutdown from another thread doesn't wake a waiting send or receive.
bool wait_for(SOCKET socket, bool write, const std::atomic<bool>& stopping) {
  while (!stopping) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval wait{0, 100'000};
    // Winsock ignores the first argument of select. The 100 ms timeout makes the loop look at
    // stopping again.
    const int ready = ::select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait);
    if (ready < 0) return false;
    if (ready > 0) return true;
  }
  return false;
}

bool send_all(SOCKET socket, const char* data, size_t size, const std::atomic<bool>& stopping) {
  while (size > 0) {
    // Each send is capped at 1 MiB, so the size fits the int that send takes. A send of zero
    // bytes, or any error but would-block, ends with false.
    const int sent = ::send(socket, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
    } else if (sent < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (!wait_for(socket, true, stopping)) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      // Any other status gets this generic reason, so 204 is written as "204 Status".
      return "Status";
  }
}

// Reads up to the blank line that ends the request head; false when the peer went away or the
// head is unreasonably long.
bool read_head(SOCKET socket, std::string& head, const std::atomic<bool>& stopping) {
  char c = 0;
  while (head.size() < 64 * 1024) {
    // One byte at a time, so nothing past the head's blank line is taken from the socket.
    const int got = ::recv(socket, &c, 1, 0);
    if (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (!wait_for(socket, false, stopping)) return false;
      continue;
    }
    if (got != 1) return false;
    head.push_back(c);
    if (head.ends_with("\r\n\r\n")) return true;
  }
  return false;
}

// %XX escapes and "+" for a space, as a query's names and values carry them.
std::string decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size()) {
      // For example %41 becomes A; a % with fewer than two characters after it is kept as it is.
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void parse_query(std::string_view query, Request& request) {
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const size_t equals = pair.find('=');
    // For a=1&b&c=2 this stores a as 1, b as empty and c as 2; a repeated name keeps every value.
    request.params.emplace(decode(pair.substr(0, equals)),
                           equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1)));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
}

bool parse(const std::string& head, Request& request) {
  const size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const size_t first = line.find(' ');
  // The request line splits at its first two spaces: "GET /x?y=1 HTTP/1.1" gives method GET,
  // target /x?y=1 and path /x.
  const size_t second = line.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  const size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) parse_query(request.target.substr(question + 1), request);
  for (size_t at = line_end + 2; at < head.size();) {
    const size_t end = head.find("\r\n", at);
    // The empty line at the head's end stops the loop; read_head returns true only for a head that
    // ends with one.
    if (end == std::string::npos || end == at) break;
    const std::string field = head.substr(at, end - at);
    const size_t colon = field.find(':');
    if (colon != std::string::npos) {
      // Only spaces after the colon are skipped; tabs and trailing blanks stay in the value, and a
      // line without a colon is dropped.
      size_t value = colon + 1;
      while (value < field.size() && field[value] == ' ') ++value;
      request.headers.emplace(lower(field.substr(0, colon)), field.substr(value));
    }
    at = end + 2;
  }
  return true;
}

}  // namespace

std::string Request::get_header_value(const std::string& key, size_t id) const {
  auto [begin, end] = headers.equal_range(lower(key));
  // Values under one key keep their insertion order, so id picks the id-th one; fewer than id + 1
  // values give an empty string.
  for (auto it = begin; it != end; ++it, --id) {
    if (id == 0) return it->second;
  }
  return {};
}

std::string Request::get_param_value(const std::string& key, size_t id) const {
  auto [begin, end] = params.equal_range(key);
  for (auto it = begin; it != end; ++it, --id) {
    if (id == 0) return it->second;
  }
  return {};
}

void Response::set_header(const std::string& key, const std::string& value) {
  headers.emplace(key, value);
}

void Response::set_content(const std::string& text, const std::string& type) {
  set_content(text.data(), text.size(), type);
}

void Response::set_content(const char* data, size_t size, const std::string& type) {
  body.assign(data, size);
  content_type = type;
}

void Response::set_content_provider(size_t length, const std::string& type, ContentProvider content,
                                    ContentProviderResourceReleaser) {
  // The releaser is accepted but never stored or called.
  has_provider = true;
  content_length = length;
  content_type = type;
  provider = std::move(content);
}

void Response::set_chunked_content_provider(const std::string& type,
                                            ContentProviderWithoutLength content,
                                            ContentProviderResourceReleaser) {
  has_provider = true;
  chunked = true;
  content_type = type;
  chunked_provider = std::move(content);
}

void Response::set_redirect(const std::string& url, int code) {
  set_header("Location", url);
  status = code;
}

Server::Server() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no Winsock");
}

Server::~Server() {
  stop();
  WSACleanup();
}

Server& Server::Get(const std::string& path, Handler handler) {
  routes_[path] = std::move(handler);
  return *this;
}

int Server::bind_to_any_port(const std::string& host, int) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 asks the system for a free port, read back below with getsockname. Any failure returns
  // -1, and the second parameter is ignored.
  address.sin_port = 0;
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0) {
    return -1;
  }
  int size = sizeof(address);
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  return ntohs(address.sin_port);
}

bool Server::listen_after_bind() {
  running_ = true;
  while (!stopping_) {
    // Looks at the stop flag every 50 ms rather than trusting a close from another thread to
    // wake a waiting accept.
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener_, &ready);
    timeval wait{0, 50'000};
    const int count = ::select(0, &ready, nullptr, nullptr, &wait);
    if (count < 0) break;
    if (count == 0) continue;
    const SOCKET client = ::accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) break;
    // If a stop began after the select, the new client is closed here instead of getting a thread.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::closesocket(client);
      break;
    }
    clients_.push_back(client);
    threads_.emplace_back([this, client] { serve(client); });
  }
  running_ = false;
  return true;
}

void Server::stop() {
  // exchange makes each call after the first return at once, such as the destructor's after an
  // explicit stop.
  if (stopping_.exchange(true)) return;
  while (running_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The listener is closed only once running_ is false, after the accept loop has left, so select
  // never waits on a closed socket.
  if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Shutdown ends each connection, and the threads are moved out so they are joined outside the
    // lock.
    for (const SOCKET client : clients_) ::shutdown(client, SD_BOTH);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
  std::lock_guard lock(mutex_);
  // Sockets are closed only after every serve thread has ended, since serve never closes its own.
  for (const SOCKET client : clients_) ::closesocket(client);
  clients_.clear();
}

void Server::serve(SOCKET client) {
  std::string head;
  Request request;
  // The connection's socket never blocks, so the stop flag is seen while it waits.
  u_long non_blocking = 1;
  ::ioctlsocket(client, FIONBIO, &non_blocking);
  // If the head never arrives, runs too long, or has no two spaces in its first line, the client
  // gets no response.
  if (!read_head(client, head, stopping_) || !parse(head, request)) return;
  Response response;
  const auto route = routes_.find(request.path);
  // Any method but GET, or a path with no route, gets 404 with an empty body.
  if (request.method != "GET" || route == routes_.end()) {
    response.status = 404;
  } else {
    route->second(request, response);
    // A handler that leaves status at -1 answers 200.
    if (response.status == -1) response.status = 200;
  }
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
                     "\r\nConnection: close\r\n";
  for (const auto& [key, value] : response.headers) text += key + ": " + value + "\r\n";
  if (!response.content_type.empty()) text += "Content-Type: " + response.content_type + "\r\n";
  if (response.chunked) {
    text += "Transfer-Encoding: chunked\r\n";
  } else {
    // set_content("hello") yields Content-Length: 5; a provider announces the length it was given,
    // whatever it writes.
    const size_t length = response.has_provider ? response.content_length : response.body.size();
    text += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  text += "\r\n";
  if (!send_all(client, text.data(), text.size(), stopping_)) return;

  if (!response.has_provider) {
    send_all(client, response.body.data(), response.body.size(), stopping_);
  } else if (!response.chunked) {
    size_t offset = 0;
    bool broken = false;
    DataSink sink;
    sink.write = [&](const char* data, size_t size) {
      broken = broken || !send_all(client, data, size, stopping_);
      offset += size;
      return !broken;
    };
    sink.done = [] {};
    // The provider is called again with the advanced offset and what remains. This repeats until
    // the length is sent, a send fails, stop is set or the provider returns false.
    while (offset < response.content_length && !broken && !stopping_) {
      if (!response.provider(offset, response.content_length - offset, sink)) break;
    }
  } else {
    size_t offset = 0;
    bool finished = false;
    bool broken = false;
    DataSink sink;
    sink.write = [&](const char* data, size_t size) {
      char size_line[32];
      // Each write becomes one chunk: 10000 bytes go out as 2710, CRLF, the data, CRLF.
      const int length = std::snprintf(size_line, sizeof(size_line), "%zx\r\n", size);
      broken = broken || !send_all(client, size_line, static_cast<size_t>(length), stopping_) ||
               !send_all(client, data, size, stopping_) || !send_all(client, "\r\n", 2, stopping_);
      offset += size;
      return !broken;
    };
    sink.done = [&] {
      finished = true;
      // done writes the zero-size last chunk; a provider that returns false without calling done
      // leaves the body without it.
      broken = broken || !send_all(client, "0\r\n\r\n", 5, stopping_);
    };
    while (!finished && !broken && !stopping_) {
      if (!response.chunked_provider(offset, sink)) break;
    }
  }
  ::shutdown(client, SD_SEND);
}

}  // namespace httplib
