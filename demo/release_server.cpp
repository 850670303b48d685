// The demo's release server on 127.0.0.1: the product's release document and installer, the
// launcher's release manifest and update, and the product's web page, over TLS.
//
//   release_server <files folder> <port>
//
// The files folder holds what the build made: vexil-terminal-setup.exe and its .minisig,
// zorla-launcher-update.zip and its .minisig, tls.pem and tls.key. POST /demo/tamper makes the
// server hand out a corrupted installer from then on, for the failure road of the end-to-end
// test; POST /demo/slow makes its installer downloads take several times as long, for the
// end-to-end test's page that comes back during an install. Both take an empty request.
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <pthread.h>
#include <sodium.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("can't read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  if (argc != 4) {
    std::cerr << "usage: release_server <files folder> <port> <product version>\n";
    return 2;
  }
  const std::string dir = argv[1];
  const int port = std::stoi(argv[2]);
  const std::string version = argv[3];
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);

  const auto installer = std::make_shared<std::string>(read_file(dir + "/vexil-terminal-setup.exe"));
  const std::string installer_sig = read_file(dir + "/vexil-terminal-setup.exe.minisig");
  const auto update = std::make_shared<std::string>(read_file(dir + "/zorla-launcher-update.zip"));
  const std::string update_sig = read_file(dir + "/zorla-launcher-update.zip.minisig");
  std::atomic<bool> tampered{false};
  std::atomic<bool> slow{false};

  httplib::SSLServer server((dir + "/tls.pem").c_str(), (dir + "/tls.key").c_str());
  if (!server.is_valid()) {
    std::cerr << "release_server: the TLS certificate could not be loaded\n";
    return 1;
  }

  server.Get("/wp-json/tumblox-scan/v1/desktop/update", [&](const httplib::Request&, httplib::Response& res) {
    nlohmann::ordered_json doc = {
        {"version", version},
        {"notes", "Faster chart loading on busy coins\nTrader profiles open in one click\n"
                  "Safety scan explains each warning"},
        {"pub_date", "2026-12-10T09:00:00Z"},
        {"platforms",
         {{"windows-x86_64",
           {{"url", origin + "/downloads/vexil-terminal-" + version + "-setup.exe"},
            {"signature", base64(installer_sig)}}}}}};
    res.set_content(doc.dump(), "application/json");
  });

  // The installer comes in pieces with short pauses, so the progress bar has a few seconds to
  // move, as it would over a real connection.
  server.Get(R"(/downloads/vexil-terminal-.*-setup\.exe)", [&](const httplib::Request&, httplib::Response& res) {
    auto body = installer;
    if (tampered) {
      body = std::make_shared<std::string>(*installer);
      body->back() ^= 0x01;
    }
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body, &slow](size_t offset, size_t length, httplib::DataSink& sink) {
                               const size_t piece = std::min<size_t>(length, 256 * 1024);
                               const int pause = slow ? 400 : 90;
                               std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                               return sink.write(body->data() + offset, piece);
                             });
  });

  server.Get("/launcher/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    nlohmann::ordered_json doc = {
        {"version", "0.1.8"},
        {"notes", "A newer launcher for the demo."},
        {"pub_date", "2026-12-11T09:00:00Z"},
        {"platforms",
         {{"windows-x86_64",
           {{"url", origin + "/downloads/zorla-launcher-update.zip"},
            {"signature", base64(update_sig)}}}}}};
    res.set_content(doc.dump(), "application/json");
  });

  server.Get("/downloads/zorla-launcher-update.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(*update, "application/octet-stream");
  });

  server.Get("/vexil-terminal/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>TUMBLOX Vexil Terminal</title><h1>TUMBLOX Vexil Terminal</h1>"
        "<p>The demo product's web page.</p>",
        "text/html");
  });

  // The two switches take any POST, an empty one without a length too (`curl -X POST`), which
  // the library would refuse with a bare 400 before its routes see it; a body is not read.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    const bool tamper = req.path == "/demo/tamper";
    if (req.method != "POST" || (!tamper && req.path != "/demo/slow")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    (tamper ? tampered : slow) = true;
    res.set_content(tamper ? "tampered\n" : "slow\n", "text/plain");
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });

  // A signal only wakes this thread; stopping the server is not safe inside a signal handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([&server, signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
  }).detach();
  // The port is this server's alone: with port sharing (the library's default) a second demo
  // would listen beside the first and the launcher's requests would be split between two servers
  // with different keys and certificates. SO_REUSEADDR only lets a restart bind past TIME_WAIT.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  if (!server.bind_to_port("127.0.0.1", port)) {
    const int error = errno;
    if (error == EADDRINUSE) {
      std::cerr << "release_server: port " << port
                << " on 127.0.0.1 is already in use, most likely by another demo's release server."
                   " Stop the other demo, or choose another port for this build with"
                   " cmake --preset demo -DZORLA_DEMO_PORT=<port>.\n";
    } else {
      std::cerr << "release_server: can't listen on port " << port
                << " on 127.0.0.1: " << std::strerror(error) << "\n";
    }
    return 1;
  }
  std::cout << "release server listening on " << origin << std::endl;
  server.listen_after_bind();
  return 0;
}
