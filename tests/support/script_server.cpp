/*
 * Serves scripted raw HTTP answers over loopback through plain nonblocking sockets. The
 * constructor binds, listens and starts run() on a thread; run() accepts one client at a time and
 * hands it to serve(), which reads the request head, records its target, then writes the answer
 * and any repeats under one time limit per connection. Every wait goes through wait_for, so the
 * stop flag set by the destructor ends any of them within a tenth of a second before the thread is
 * joined.
 */
#include "support/script_server.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zorla::test {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using Socket = SOCKET;
using Length = int;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
void close_socket(Socket socket) {
  ::closesocket(socket);
}
void never_block(Socket socket) {
  u_long on = 1;
  ::ioctlsocket(socket, FIONBIO, &on);
}
bool would_block() {
  return WSAGetLastError() == WSAEWOULDBLOCK;
}
// Winsock ignores select's first argument, so any value will do.
int select_count(Socket) {
  return 0;
}
constexpr int SEND_FLAGS = 0;
#else
using Socket = int;
using Length = socklen_t;
constexpr Socket NO_SOCKET = -1;
void close_socket(Socket socket) {
  ::close(socket);
}
void never_block(Socket socket) {
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}
bool would_block() {
  // EINTR is counted with the would-block errors, so an interrupted call just waits and tries
  // again.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
int select_count(Socket socket) {
  return socket + 1;
}
// A client that went away ends the write with an error, not the test process with SIGPIPE.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#endif

Socket as_socket(uintptr_t handle) {
  return static_cast<Socket>(handle);
}

// Waits until `socket` can be read or written, a tenth of a second at a time so that the stop
// flag and the time limit are seen; false when either ends the wait first or the wait fails.
bool wait_for(Socket socket, bool write, const std::atomic<bool>& stopping, Clock::time_point end) {
  while (!stopping && Clock::now() < end) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval wait{0, 100'000};
    // The set is rebuilt each turn because select clears the entries that are not ready.
    const int ready = ::select(select_count(socket), write ? nullptr : &set, write ? &set : nullptr,
                               nullptr, &wait);
    if (ready < 0) return false;
    if (ready > 0) return true;
  }
  return false;
}

bool send_all(Socket socket, std::string_view data, const std::atomic<bool>& stopping,
              Clock::time_point end, std::atomic<uint64_t>& sent) {
  while (!data.empty()) {
    // At most 64 KiB a call; on a nonblocking socket a short write is normal and the rest goes
    // around again.
    const int wrote = static_cast<int>(::send(
        socket, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 16)), SEND_FLAGS));
    if (wrote > 0) {
      data.remove_prefix(static_cast<size_t>(wrote));
      sent += static_cast<uint64_t>(wrote);
    } else if (wrote < 0 && would_block()) {
      if (!wait_for(socket, true, stopping, end)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads up to the blank line that ends the request's head into `head`; false when the peer went
// away, the head is unreasonably long or time ran out.
bool read_request(Socket socket, const std::atomic<bool>& stopping, Clock::time_point end,
                  std::string& head) {
  char c = 0;
  while (head.size() < 64 * 1024) {
    // One byte at a time, so nothing past the blank line is taken off the socket.
    const auto got = ::recv(socket, &c, 1, 0);
    if (got < 0 && would_block()) {
      if (!wait_for(socket, false, stopping, end)) return false;
      continue;
    }
    // 0 means the peer closed; any other error ends the read too.
    if (got != 1) return false;
    head.push_back(c);
    if (head.ends_with("\r\n\r\n")) return true;
  }
  return false;
}

}  // namespace

ScriptServer::ScriptServer(Script script, std::chrono::milliseconds limit)
    : script_(std::move(script)), limit_(limit) {
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no Winsock");
#endif
  const Socket listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  listener_ = static_cast<uintptr_t>(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Length size = sizeof(address);
  auto* named = reinterpret_cast<sockaddr*>(&address);
  if (listener == NO_SOCKET || ::bind(listener, named, sizeof(address)) != 0 ||
      ::listen(listener, 8) != 0 || ::getsockname(listener, named, &size) != 0) {
    if (listener != NO_SOCKET) close_socket(listener);
#ifdef _WIN32
    WSACleanup();
#endif
    throw std::runtime_error("no loopback port to listen on");
  }
  // Nonblocking, so accept can't hang the loop when no client is actually waiting.
  never_block(listener);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

ScriptServer::~ScriptServer() {
  // The listener is closed only after the join, since run() still waits on it until then.
  stopping_ = true;
  thread_.join();
  close_socket(as_socket(listener_));
#ifdef _WIN32
  WSACleanup();
#endif
}

std::string ScriptServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> ScriptServer::targets() const {
  std::lock_guard lock(targets_mutex_);
  return targets_;
}

void ScriptServer::run() {
  const Socket listener = as_socket(listener_);
  while (!stopping_) {
    // This wait has no time limit; only the stop flag ends it, seen at least every tenth of a
    // second.
    if (!wait_for(listener, false, stopping_, Clock::time_point::max())) continue;
    const Socket client = ::accept(listener, nullptr, nullptr);
    if (client == NO_SOCKET) continue;
    never_block(client);
    serve(static_cast<uintptr_t>(client));
    ::shutdown(client, 1);  // no more to send, on either system
    close_socket(client);
  }
}

void ScriptServer::serve(uintptr_t handle) {
  const Socket client = as_socket(handle);
  const auto end = Clock::now() + limit_;
  std::string head;
  if (!read_request(client, stopping_, end, head)) return;
  {
    // "GET {target} HTTP/1.1"
    const size_t from = head.find(' ') + 1;
    // With no second space the target runs to the end of the head.
    const size_t to = head.find(' ', from);
    std::lock_guard lock(targets_mutex_);
    targets_.push_back(head.substr(from, to == std::string::npos ? to : to - from));
  }
  if (script_.pace.count() == 0) {
    if (!send_all(client, script_.answer, stopping_, end, sent_)) return;
  } else {
    for (const char& c : script_.answer) {
      if (!send_all(client, std::string_view(&c, 1), stopping_, end, sent_)) return;
      // Sleeps in steps of at most 50 ms so the stop flag and the connection's limit are seen
      // between bytes.
      for (auto next = Clock::now() + script_.pace; Clock::now() < next;) {
        if (stopping_ || Clock::now() >= end) return;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(50)));
      }
    }
  }
  // An empty repeat would never grow the block below, so it ends the answer here.
  if (script_.repeat.empty()) return;
  // Whole blocks of repeats, so an endless stream costs few calls.
  std::string block;
  while (block.size() < (1 << 16)) block += script_.repeat;
  // E.g., a 3-byte repeat makes a block of 21846 copies, 65538 bytes; the last piece is cut to
  // what is left of repeat_bytes.
  for (uint64_t left = script_.repeat_bytes; left > 0;) {
    const std::string_view piece =
        std::string_view(block).substr(0, std::min<uint64_t>(left, block.size()));
    if (!send_all(client, piece, stopping_, end, sent_)) return;
    left -= piece.size();
  }
}

}  // namespace zorla::test
