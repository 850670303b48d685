#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "child.hpp"
#include "commands/dispatch.hpp"
#include "commands/install.hpp"
#include "commands/progress.hpp"
#include "commands/state.hpp"
#include "platform/lock.hpp"
#include "platform/posix/registry_posix.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/support.hpp"

namespace zorla::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;

struct Event {
  std::string stage;
  uint64_t done = 0;
  uint64_t total = 0;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "(" << e.stage << " " << e.done << "/" << e.total << ")";
}

std::vector<Event> events_of(const test::RecordingApp& app) {
  std::vector<Event> events;
  for (const auto& e : app.events()) {
    EXPECT_EQ(e.name, "progress");
    const auto payload = Json::parse(e.payload);
    EXPECT_EQ(payload["id"], "vexil-terminal");
    events.push_back({payload["stage"], payload["done"], payload["total"]});
  }
  return events;
}

// A line of shell that waits, up to 30 s, for the file `path` to appear.
std::string wait_for_word(const fs::path& path) {
  return "i=0; while [ ! -e " + test::shell_word(path.string()) +
         " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done";
}

enum class Delivery { announced, chunked, not_found, broken, stalled, silent, huge, trickle };

// The built-in app pointed at a loopback release endpoint and download, signed with a test key.
class InstallTest : public testing::Test {
 protected:
  test::TempDir temp;
  test::HttpServer server;
  test::MinisignKey key;
  std::string public_key = key.public_key_base64();
  std::string update_url;
  AppInfo record = APPS[0];
  // The registry stand-in on disk, which the installers write as the real ones do.
  fs::path registry_root = temp.path() / "registry";
  platform::FolderRegistry registry{registry_root};
  fs::path entry = registry_root / "HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/Vexil";
  fs::path app_exe = temp.write("apps/vexil.exe", "", true);
  // The app's uninstaller removes its entry, waiting first while `uninstaller_hold` exists, and
  // then leaves `uninstaller_done`. It lets go of the output it was given, so a reader of the
  // launcher's output doesn't wait for it.
  fs::path uninstaller_hold = temp.path() / "uninstaller-hold";
  fs::path uninstaller_done = temp.path() / "uninstaller-done";
  fs::path uninstaller =
      temp.write("apps/uninstall.sh",
                 "#!/bin/sh\nexec >/dev/null 2>&1\n[ \"$1\" = /S ] || exit 99\ni=0; while [ -e " +
                     test::shell_word(uninstaller_hold.string()) +
                     " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\nrm -rf " +
                     test::shell_word(entry.string()) + "\ntouch " +
                     test::shell_word(uninstaller_done.string()) + "\n",
                 true);
  test::RecordingStarter processes{ZORLA_BIN_DIR};
  Services services{.registry = registry,
                    .processes = processes,
                    .temp_dir = temp.path(),
                    .limits = {.download_stall = 400ms},
                    .apps = std::span<const AppInfo>(&record, 1)};
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  // The user's own installers' folder: the user's id in its name.
  fs::path folder = temp.path() / ("zorla-launcher-" + std::to_string(::geteuid()));
  fs::path file = folder / "vexil-terminal-2.4.0-setup.exe";

  std::mutex mutex;
  int release_status = 200;
  Json document;
  std::string bytes;
  Delivery delivery = Delivery::announced;

  // The lines of shell with which an installer registers the app, as the real one does.
  std::string registration() const {
    const auto q = test::shell_word;
    return "mkdir -p " + q(entry.string()) +
           " && printf 'REG_SZ\\tDisplayName\\t%s\\nREG_SZ\\tDisplayIcon\\t%s\\nREG_SZ\\t"
           "DisplayVersion\\t2.4.0\\nREG_SZ\\tUninstallString\\t%s\\n' " +
           q(std::string(record.display_name)) + " " + q(app_exe.string()) + " " +
           q(uninstaller.string()) + " > " + q((entry / ".values").string());
  }

  // A shell script installer: checks it got exactly "/S", registers the app unless told not to,
  // runs `body`, and is padded with comment lines to `size` bytes (the shell never reads past
  // its exit).
  std::string installer(const std::string& body, size_t size = 0, bool registers = true) const {
    std::string script = "#!/bin/sh\n[ \"$#\" = 1 ] && [ \"$1\" = /S ] || exit 99\n" +
                         (registers ? registration() + "\n" : "") + body + "\n";
    while (script.size() < size)
      script += std::string(std::min<size_t>(99, size - script.size() - 1), '#') + "\n";
    script.resize(std::max(script.size(), size));
    return script;
  }

  void SetUp() override {
    server.routes().Get("/update", [&](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = release_status;
      res.set_content(document.dump(), "application/json");
    });
    server.routes().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      const std::string body = bytes;
      const Delivery how = delivery;
      lock.unlock();
      serve(body, how, res);
    });
    server.start();
    update_url = server.url("/update");
    record.update_url = update_url;
    record.public_key = public_key;
    offer(installer("exit 0"));
  }

  void serve(const std::string& body, Delivery how, httplib::Response& res) {
    auto pieces = [body](size_t offset, httplib::DataSink& sink) {
      const size_t n = std::min<size_t>(16384, body.size() - offset);
      return sink.write(body.data() + offset, n);
    };
    switch (how) {
      case Delivery::announced:
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [pieces](size_t offset, size_t, httplib::DataSink& sink) {
                                   return pieces(offset, sink);
                                 });
        break;
      case Delivery::chunked:
        res.set_chunked_content_provider(
            "application/octet-stream",
            [pieces, size = body.size()](size_t offset, httplib::DataSink& sink) {
              if (offset >= size) {
                sink.done();
                return true;
              }
              return pieces(offset, sink);
            });
        break;
      case Delivery::not_found:
        res.status = 404;
        res.set_content("gone", "text/plain");
        break;
      case Delivery::broken:
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [pieces](size_t offset, size_t, httplib::DataSink& sink) {
                                   return offset == 0 && pieces(offset, sink);
                                 });
        break;
      case Delivery::stalled:
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [this, pieces](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset > 0) server.hold();
                                   return pieces(offset, sink);
                                 });
        break;
      case Delivery::silent:
        server.hold();
        break;
      case Delivery::trickle:
        // A byte every 10 ms: never quiet for long, but far below a kilobyte in the stall limit.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   std::this_thread::sleep_for(10ms);
                                   return sink.write(body.data() + offset, 1);
                                 });
        break;
      case Delivery::huge:
        res.set_content_provider(uint64_t{1} << 62, "application/octet-stream",
                                 [pieces](size_t offset, size_t, httplib::DataSink& sink) {
                                   return pieces(offset, sink);
                                 });
        break;
    }
  }

  // Serves `installer_bytes` as the release 2.4.0, signed by the test key unless told otherwise.
  void offer(std::string installer_bytes, std::optional<std::string> signature = std::nullopt,
             std::string version = "2.4.0") {
    std::lock_guard lock(mutex);
    document = {{"version", version},
                {"notes", "New."},
                {"pub_date", "2024-05-01"},
                {"platforms",
                 {{"windows-x86_64",
                   {{"url", server.url("/setup.exe")},
                    {"signature", signature.value_or(key.sign(installer_bytes))}}}}}};
    bytes = std::move(installer_bytes);
  }

  void deliver(Delivery how) {
    std::lock_guard lock(mutex);
    delivery = how;
  }

  // Starts an install through the dispatcher; its answer lands in `pending`.
  void start_install(test::PendingCall& pending) {
    EXPECT_TRUE(
        dispatch_command(services, pending.make("install", Json{{"id", "vexil-terminal"}}, app)));
  }

  test::Answer run_install() {
    test::PendingCall pending;
    start_install(pending);
    return pending.wait().value_or(test::Answer{false, "no answer"});
  }

  std::string fresh_state() {
    return app_state_json(load_app_state(services, "vexil-terminal").value());
  }

  // What is in the installers' folder besides folders and the lock file that stays there.
  std::vector<std::string> left_in_folder() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const auto name = entry.path().filename().string();
      if (!entry.is_directory() && name != "install.lock") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // What a command child running `args` answered, once it has ended.
  std::string answer_of_child(const std::vector<std::string>& args) const {
    return test::shell_output("timeout 60 " + child(temp.path(), registry_root, args)).second;
  }

  // The command child set up as a launcher of this test, with its own temp folder, running
  // `args` (the command's name, then the app's id where it takes one).
  std::string child(const fs::path& temp_dir, const fs::path& registry_root,
                    const std::vector<std::string>& args = {"install", "vexil-terminal"}) const {
    return test::child_command({{"ZORLA_TEST_TEMP", temp_dir.string()},
                                {"ZORLA_TEST_REGISTRY", registry_root.string()},
                                {"ZORLA_TEST_UPDATE_URL", update_url},
                                {"ZORLA_TEST_PUBLIC_KEY", public_key}},
                               args);
  }
};

// The rule every download event follows, whatever sizes the chunks arrive in.
void expect_download_events(const std::vector<Event>& events, uint64_t size, uint64_t total) {
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0], (Event{"download", 0, 0}));
  uint64_t reported = 0;
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].stage, "download");
    EXPECT_EQ(events[i].total, total);
    EXPECT_TRUE(events[i].done - reported > PROGRESS_STEP || events[i].done == total) << events[i];
    EXPECT_LE(events[i].done, size);
    reported = events[i].done;
  }
  EXPECT_GE(events.size(), 1 + size / (PROGRESS_STEP + 16384));
}

TEST_F(InstallTest, AMillionBytesDownloadedVerifiedSavedAndRun) {
  for (const Delivery how : {Delivery::announced, Delivery::chunked}) {
    SCOPED_TRACE(how == Delivery::announced ? "announced" : "chunked");
    app = std::make_shared<test::RecordingApp>();
    const auto marker = temp.path() / "ran";
    offer(installer("echo ran > '" + marker.string() + "'", 1'000'000));
    deliver(how);

    const auto answer = run_install();
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, fresh_state());
    EXPECT_TRUE(fs::exists(marker));
    fs::remove(marker);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(INSTALL_RUNNING.load());

    auto events = events_of(*app);
    ASSERT_GE(events.size(), 4u);
    const std::vector<Event> tail(events.end() - 3, events.end());
    EXPECT_EQ(tail, (std::vector<Event>{{"verify"}, {"install"}, {"done"}}));
    events.resize(events.size() - 3);
    const uint64_t total = how == Delivery::announced ? 1'000'000 : 0;
    expect_download_events(events, 1'000'000, total);
    if (how == Delivery::announced) {
      EXPECT_EQ(events.back(), (Event{"download", total, total}));
    }
  }
  // The installer got exactly "/S" (it exits 99 otherwise) with no console window.
  const auto specs = processes.specs();
  ASSERT_FALSE(specs.empty());
  EXPECT_EQ(specs[0].program, file.string());
  EXPECT_EQ(specs[0].args, std::vector<std::string>{"/S"});
  EXPECT_EQ(specs[0].creation_flags, platform::CREATE_NO_WINDOW);
}

TEST(ProgressThrottle, EventsFollowTheStepRule) {
  // The dues of a million bytes in 16 KiB chunks, announced and not.
  for (const uint64_t total : {uint64_t{1'000'000}, uint64_t{0}}) {
    ProgressThrottle throttle(total);
    std::vector<uint64_t> due_after;
    uint64_t done = 0;
    for (int chunk = 1; done < 1'000'000; ++chunk) {
      done = std::min<uint64_t>(done + 16384, 1'000'000);
      if (throttle.due(done)) due_after.push_back(chunk);
    }
    const std::vector<uint64_t> expected =
        total ? std::vector<uint64_t>{17, 34, 51, 62} : std::vector<uint64_t>{17, 34, 51};
    EXPECT_EQ(due_after, expected) << total;
  }
  ProgressThrottle exactly_a_step(0);
  EXPECT_FALSE(exactly_a_step.due(262144));
  EXPECT_TRUE(exactly_a_step.due(262144 * 2 + 1));
  ProgressThrottle one_more(0);
  EXPECT_TRUE(one_more.due(262145));
  ProgressThrottle empty_first_chunk(0);
  EXPECT_TRUE(empty_first_chunk.due(0));
}

TEST_F(InstallTest, InstallerExitCodes) {
  struct Case {
    std::string body;
    std::string failure;
  };
  const Case cases[] = {
      {"exit 1", "The installer stopped (code 1)."},
      // Death by a signal reads as a negative code, as a Windows status with its top bit does.
      {"kill -SEGV $$", "The installer stopped (code -11)."},
  };
  for (const auto& c : cases) {
    app = std::make_shared<test::RecordingApp>();
    offer(installer(c.body));
    const auto answer = run_install();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, base::json_string(c.failure));
    EXPECT_FALSE(fs::exists(file)) << c.body;
    EXPECT_EQ(events_of(*app).back(), Event{"install"});
    EXPECT_FALSE(INSTALL_RUNNING.load());
  }
}

TEST_F(InstallTest, FailuresAndWhatTheyLeave) {
  // Large enough to arrive in several pieces, so a body can break off or stall half way.
  const std::string good = installer("exit 0", 100'000);
  std::string edited = key.signature_file(good);
  edited.replace(edited.find("timestamp"), 9, "TIMESTAMP");
  const std::string signature = key.sign(good);
  const test::MinisignKey other;

  enum class Sent { none, download, verify, install };
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string failure;
    Sent sent;
  };
  const Case cases[] = {
      {"release lookup", [&] { release_status = 500; }, "The download server answered 500.",
       Sent::none},
      {"address that won't parse", [&] { document["platforms"]["windows-x86_64"]["url"] = " "; },
       "The download didn't start. Try again.", Sent::download},
      {"404 download", [&] { delivery = Delivery::not_found; },
       "The download didn't start. Try again.", Sent::download},
      {"broken body", [&] { delivery = Delivery::broken; },
       "The download stopped part way. Try again.", Sent::download},
      {"stalled body", [&] { delivery = Delivery::stalled; },
       "The download stopped part way. Try again.", Sent::download},
      {"server silent before its answer", [&] { delivery = Delivery::silent; },
       "The download stopped part way. Try again.", Sent::download},
      {"unreservable length", [&] { delivery = Delivery::huge; },
       "There isn't enough memory for this download.", Sent::download},
      {"key not base64", [&] { record.public_key = "not base64!"; }, "bad key", Sent::verify},
      {"key not a key", [&] { record.public_key = "YWJj"; }, "bad key", Sent::verify},
      {"empty signature", [&] { document["platforms"]["windows-x86_64"]["signature"] = ""; },
       "The download's signature is unreadable.", Sent::verify},
      {"line break inside the signature",
       [&] {
         document["platforms"]["windows-x86_64"]["signature"] =
             signature.substr(0, 20) + "\n" + signature.substr(20);
       },
       "The download's signature is unreadable.", Sent::verify},
      {"signature text not a signature",
       [&] { document["platforms"]["windows-x86_64"]["signature"] = test::base64("a\nb\n"); },
       "The download's signature is unreadable.", Sent::verify},
      {"another key",
       [&] { document["platforms"]["windows-x86_64"]["signature"] = other.sign(bytes); },
       "The download failed its signature check, so it wasn't installed.", Sent::verify},
      {"edited trusted comment",
       [&] { document["platforms"]["windows-x86_64"]["signature"] = test::base64(edited); },
       "The download failed its signature check, so it wasn't installed.", Sent::verify},
      // The installer's name is settled before anything is downloaded.
      {"version that leaves the folder", [&] { document["version"] = "../../2.4.0"; },
       "The release's version can't be used as a file name.", Sent::none},
      {"version Windows refuses", [&] { document["version"] = "2.4:0"; },
       "The release's version can't be used as a file name.", Sent::none},
      // A name longer than the system takes: the installer can't be saved, and nothing is
      // downloaded for it.
      {"version too long for a file name", [&] { document["version"] = std::string(300, '9'); },
       "Couldn't save the installer.", Sent::none},
      // An installer that ends well without registering the app is no success, and sends no
      // "done".
      {"installer that leaves no entry",
       [&] {
         bytes = installer("exit 0", 0, false);
         document["platforms"]["windows-x86_64"]["signature"] = key.sign(bytes);
       },
       "The installer ended, but the app isn't installed.", Sent::install},
      {"file can't be started",
       [&] {
         bytes = "no program at all";
         document["platforms"]["windows-x86_64"]["signature"] = key.sign(bytes);
       },
       "Windows didn't let the installer start.", Sent::install},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's operator new ends the program where the system's throws bad_alloc.
    if (c.what == "unreservable length") continue;
#endif
    app = std::make_shared<test::RecordingApp>();
    offer(good);
    fs::remove_all(entry);
    {
      std::lock_guard lock(mutex);
      release_status = 200;
      delivery = Delivery::announced;
      c.arrange();
    }
    const auto answer = run_install();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, base::json_string(c.failure));
    const auto events = events_of(*app);
    switch (c.sent) {
      case Sent::none:
        EXPECT_TRUE(events.empty());
        break;
      case Sent::download:
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().stage, "download");
        break;
      case Sent::verify:
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), Event{"verify"});
        break;
      case Sent::install:
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), Event{"install"});
        break;
    }
    // No failure leaves a file of its install behind.
    EXPECT_EQ(left_in_folder(), std::vector<std::string>{});
    EXPECT_FALSE(INSTALL_RUNNING.load());
    record.public_key = public_key;
    fs::remove_all(folder);
  }
}

TEST_F(InstallTest, ATrickleEndsAsStalledAndFreesTheGuard) {
  offer(installer("exit 0", 100'000));
  deliver(Delivery::trickle);
  const auto start = std::chrono::steady_clock::now();
  const auto answer = run_install();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, base::json_string("The download stopped part way. Try again."));
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(INSTALL_RUNNING.load());
  EXPECT_EQ(left_in_folder(), std::vector<std::string>{});
  deliver(Delivery::announced);
  EXPECT_TRUE(run_install().ok);
}

TEST_F(InstallTest, SignaturesThatPass) {
  const std::string good = installer("exit 0");
  const std::string cases[] = {
      key.sign(good) + "\n",            // a trailing line break is trimmed
      " \t" + key.sign(good) + "\r\n",  // white space at both ends too
      key.sign(good, false),            // the legacy format over the file itself
  };
  for (const auto& signature : cases) {
    app = std::make_shared<test::RecordingApp>();
    offer(good, signature);
    const auto answer = run_install();
    EXPECT_TRUE(answer.ok) << answer.json;
  }
}

TEST_F(InstallTest, UnknownAppAndMissingIdSendNothing) {
  test::PendingCall unknown, missing;
  ASSERT_TRUE(
      dispatch_command(services, unknown.make("install", Json{{"id", "Vexil-Terminal"}}, app)));
  ASSERT_TRUE(dispatch_command(services, missing.make("install", Json::object(), app)));
  EXPECT_EQ(unknown.wait()->json, "\"Unknown app\"");
  EXPECT_EQ(missing.wait()->json,
            base::json_string("invalid args `id` for command `install`: command install missing "
                              "required key id"));
  EXPECT_TRUE(app->events().empty());
  EXPECT_FALSE(INSTALL_RUNNING.load());
  // The guard was given back: the next install goes through.
  EXPECT_TRUE(run_install().ok);
}

TEST_F(InstallTest, OneInstallAtATime) {
  // The installer waits for the test's word, so the first install holds the guard meanwhile.
  const auto go = temp.path() / "go";
  offer(installer("i=0; while [ ! -e '" + go.string() +
                  "' ] && [ $i -lt 600 ]; do sleep 0.05; "
                  "i=$((i+1)); done"));
  test::PendingCall first, second;
  // However the test ends, the installer is let go and both calls are answered before the
  // fixture they use goes away.
  struct LetGo {
    fs::path go;
    test::PendingCall& a;
    test::PendingCall& b;
    ~LetGo() {
      std::ofstream(go).put('1');
      a.wait();
      b.wait();
    }
  } let_go{go, first, second};
  start_install(first);
  start_install(second);
  // Exactly one of two racing installs proceeds; the other is refused at once.
  const auto refused = [&] {
    for (int i = 0; i < 1000; ++i) {
      if (auto a = first.peek()) return std::pair{a, &second};
      if (auto a = second.peek()) return std::pair{a, &first};
      std::this_thread::sleep_for(5ms);
    }
    return std::pair<std::optional<test::Answer>, test::PendingCall*>{std::nullopt, nullptr};
  }();
  ASSERT_TRUE(refused.first);
  EXPECT_FALSE(refused.first->ok);
  EXPECT_EQ(refused.first->json, "\"Another install is still running.\"");
  EXPECT_TRUE(INSTALL_RUNNING.load());

  // Once the running one is at its installer, a third is refused too and sends no event.
  const auto at_installer = [&] {
    const auto events = events_of(*app);
    return !events.empty() && events.back() == Event{"install"};
  };
  for (int i = 0; i < 2000 && !at_installer(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(at_installer());
  const auto events_before = app->events().size();
  test::PendingCall third;
  start_install(third);
  ASSERT_TRUE(third.wait());
  EXPECT_EQ(third.peek()->json, "\"Another install is still running.\"");
  EXPECT_EQ(app->events().size(), events_before);
  EXPECT_FALSE(refused.second->peek());
  // The uninstall commands stay out meanwhile.
  const auto uninstall = [&] {
    test::PendingCall call;
    EXPECT_TRUE(
        dispatch_command(services, call.make("uninstall", Json{{"id", "vexil-terminal"}}, app)));
    return call.wait()->json;
  };
  EXPECT_EQ(uninstall(), "\"An install is still running.\"");

  std::ofstream(go).put('1');
  const auto answer = refused.second->wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->json;
  EXPECT_FALSE(INSTALL_RUNNING.load());
  // The guard was back before the answer: uninstall now starts the app's uninstaller.
  EXPECT_EQ(uninstall(), "null");
  EXPECT_TRUE(test::wait_for_file(uninstaller_done));
  const auto events = events_of(*app);
  EXPECT_EQ(std::count(events.begin(), events.end(), Event{"download"}), 1);
}

TEST_F(InstallTest, AnOldFileOfTheSameNameIsReplaced) {
  fs::create_directories(folder);
  { std::ofstream(file) << "old and not runnable"; }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const auto answer = run_install();
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(InstallTest, AFolderThatCannotBeMadeGivesTheSystemsWords) {
  // The temporary folder is a plain file, so nothing can be made inside it.
  services.temp_dir = temp.write("not-a-folder", "x");
  const auto answer = run_install();
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.json.ends_with(" (os error 20)\"") ||
              answer.json.ends_with(" (os error 17)\""))
      << answer.json;
  EXPECT_FALSE(INSTALL_RUNNING.load());
}

TEST_F(InstallTest, LeftoverInstallersGoOnlyUnderTheLock) {
  fs::create_directories(folder);
  for (const char* name : {"vexil-terminal-2.3.0-setup.exe", "other-1.0-setup.exe", "notes.txt"}) {
    std::ofstream(folder / name) << "left by an earlier run";
  }
  // A folder at the next installer's own name goes only under the lock too.
  fs::create_directories(file / "inside");
  {
    // Another launcher's install holds the lock: this one is refused, touches none of the files
    // and gives this process's flag back.
    auto other = platform::ProcessLock::try_take(folder / "install.lock");
    ASSERT_TRUE(other && *other);
    const auto answer = run_install();
    EXPECT_EQ(answer.json, "\"Another install is still running.\"");
    EXPECT_TRUE(app->events().empty());
    EXPECT_FALSE(INSTALL_RUNNING.load());
    EXPECT_EQ(left_in_folder(), (std::vector<std::string>{"notes.txt", "other-1.0-setup.exe",
                                                          "vexil-terminal-2.3.0-setup.exe"}));
    EXPECT_TRUE(fs::is_directory(file / "inside"));
  }
  const auto answer = run_install();
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(left_in_folder(), std::vector<std::string>{"notes.txt"});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_regular_file(folder / "install.lock"));
}

TEST_F(InstallTest, TwoLaunchersInstallingAtOnceRunOneInstaller) {
  const auto q = test::shell_word;
  const fs::path run = temp.path() / "run";
  const fs::path go = run / "go";
  fs::create_directories(run);
  // The installer notes a run of itself that overlaps another, waits for the test's word, then
  // registers the app as the real one does.
  offer(installer("mkdir " + q((run / "running").string()) + " 2>/dev/null || echo >> " +
                      q((run / "overlaps").string()) + "\n" + wait_for_word(go) + "\n" +
                      registration() + "\nrmdir " + q((run / "running").string()),
                  0, false));
  const auto launcher = [&](const fs::path& answer) {
    const auto part = answer.string() + ".part";
    return child(temp.path(), registry_root) + " > " + q(part) + "; mv " + q(part) + " " +
           q(answer.string());
  };

  for (const auto offset : {0ms, 0ms, 5ms, 10ms, 25ms, 50ms, 75ms, 100ms}) {
    SCOPED_TRACE("offset " + std::to_string(offset.count()) + " ms");
    fs::remove_all(entry);
    fs::remove(go);
    const fs::path answers[] = {run / "first", run / "second"};
    for (const auto& answer : answers) fs::remove(answer);
    // However the round ends, both launchers are let go and waited for.
    struct Launchers {
      fs::path go;
      std::vector<FILE*> pipes;
      ~Launchers() {
        std::ofstream(go).put('1');
        for (FILE* pipe : pipes) ::pclose(pipe);
      }
    } launchers{go, {}};
    launchers.pipes.push_back(::popen(launcher(answers[0]).c_str(), "r"));
    std::this_thread::sleep_for(offset);
    launchers.pipes.push_back(::popen(launcher(answers[1]).c_str(), "r"));

    // One is refused while the other's installer waits for the word.
    std::optional<size_t> refused;
    for (int i = 0; i < 4000 && !refused; ++i) {
      for (const size_t k : {0, 1}) {
        if (fs::exists(answers[k])) refused = k;
      }
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(test::read_file(answers[*refused]), "failed \"Another install is still running.\"\n");
    std::ofstream(go).put('1');
    const auto other = test::wait_for_file(answers[1 - *refused], 40s);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->starts_with("ok ")) << *other;
    // The success answer shows the app installed, and the registry holds its entry.
    EXPECT_EQ(Json::parse(other->substr(3))["installed"]["version"], "2.4.0");
    EXPECT_TRUE(fs::is_regular_file(entry / ".values"));
    EXPECT_FALSE(fs::exists(run / "overlaps"));
  }
  EXPECT_EQ(left_in_folder(), std::vector<std::string>{});
}

// Two launchers: A installs, and its installer pauses once it has registered the app; B, another
// process, tries to remove the app or the launcher meanwhile. B is refused in every round, A's
// success shows the app installed, and once A has answered B gets past the check.
TEST_F(InstallTest, ARemovalInAnotherLauncherIsRefusedWhileAnInstallRuns) {
  const auto q = test::shell_word;
  const fs::path written = temp.path() / "written", go = temp.path() / "go",
                 answer = temp.path() / "answer";
  offer(installer("touch " + q(written.string()) + "\n" + wait_for_word(go)));
  struct Removal {
    std::vector<std::string> args;
    std::string once_installed;
  };
  const Removal removals[] = {
      {{"uninstall", "vexil-terminal"}, "ok null\n"},
      {{"launcher_uninstall"},
       "failed \"Windows has no uninstaller for the launcher (was it copied by hand?).\"\n"},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& removal : removals) {
      SCOPED_TRACE(removal.args[0] + ", round " + std::to_string(round));
      for (const auto& path : {written, go, answer, uninstaller_done}) fs::remove(path);
      fs::remove_all(entry);
      // However the round ends, launcher A is let go and waited for.
      struct Launcher {
        fs::path go;
        FILE* pipe;
        ~Launcher() {
          std::ofstream(go).put('1');
          if (pipe != nullptr) ::pclose(pipe);
        }
      } a{go,
          ::popen((child(temp.path(), registry_root) + " > " + q(answer.string())).c_str(), "r")};
      ASSERT_TRUE(a.pipe);
      ASSERT_TRUE(test::wait_for_file(written, 20s));

      EXPECT_EQ(answer_of_child(removal.args), "failed \"An install is still running.\"\n");

      std::ofstream(go).put('1');
      ::pclose(std::exchange(a.pipe, nullptr));
      const std::string answered = test::read_file(answer);
      ASSERT_TRUE(answered.starts_with("ok ")) << answered;
      EXPECT_EQ(Json::parse(answered.substr(3))["installed"]["version"], "2.4.0");
      EXPECT_TRUE(fs::is_regular_file(entry / ".values"));

      EXPECT_EQ(answer_of_child(removal.args), removal.once_installed);
      if (removal.args[0] == "uninstall") {
        EXPECT_TRUE(test::wait_for_file(uninstaller_done));
      }
    }
  }
}

// An app removal keeps installs out only until its uninstaller has started: the launcher never
// learns when an uninstaller ends. An install that starts while another launcher's uninstaller
// still runs goes ahead, and its answer tells what is there when it ends: success only with the
// app installed, else a failure and no "done".
TEST_F(InstallTest, AnInstallWhileAnotherLaunchersUninstallerRunsAnswersWhatIsThere) {
  const auto q = test::shell_word;
  const fs::path started = temp.path() / "started", go = temp.path() / "go";
  struct Round {
    std::string what;
    bool registers_first;
  };
  const Round rounds[] = {
      {"the uninstaller ends before the installer registers the app", false},
      {"the uninstaller ends after the installer registered the app", true},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.what);
    for (const auto& path : {started, go, uninstaller_done}) fs::remove(path);
    app = std::make_shared<test::RecordingApp>();
    ASSERT_EQ(test::shell_output(registration()).first, 0);
    std::ofstream(uninstaller_hold).put('1');
    ASSERT_EQ(answer_of_child({"uninstall", "vexil-terminal"}), "ok null\n");

    const std::string pause = "touch " + q(started.string()) + "\n" + wait_for_word(go);
    offer(round.registers_first ? installer(pause)
                                : installer(pause + "\n" + registration(), 0, false));
    test::PendingCall install;
    struct LetGo {
      fs::path go, hold;
      test::PendingCall& call;
      ~LetGo() {
        std::ofstream(go).put('1');
        fs::remove(hold);
        call.wait();
      }
    } let_go{go, uninstaller_hold, install};
    start_install(install);
    ASSERT_TRUE(test::wait_for_file(started, 20s));
    fs::remove(uninstaller_hold);
    ASSERT_TRUE(test::wait_for_file(uninstaller_done, 20s));
    std::ofstream(go).put('1');

    const auto answer = install.wait();
    ASSERT_TRUE(answer);
    const auto events = events_of(*app);
    ASSERT_FALSE(events.empty());
    if (round.registers_first) {
      EXPECT_EQ(answer->json,
                base::json_string("The installer ended, but the app isn't installed."));
      EXPECT_EQ(events.back(), Event{"install"});
    } else {
      ASSERT_TRUE(answer->ok) << answer->json;
      EXPECT_EQ(Json::parse(answer->json)["installed"]["version"], "2.4.0");
      EXPECT_EQ(events.back(), Event{"done"});
    }
    EXPECT_FALSE(INSTALL_RUNNING.load());
  }
}

// Only a lock of this user's own installers' folder keeps the removals out: not another user's,
// not one under the name every user once shared, not one in a folder another user made under
// this user's name. The check itself makes nothing.
TEST_F(InstallTest, RemovalsHeedOnlyTheUsersOwnInstallLock) {
  const auto removal = [&](const std::string& name) {
    test::PendingCall call;
    EXPECT_TRUE(dispatch_command(
        services,
        call.make(name, name == "uninstall" ? Json{{"id", "vexil-terminal"}} : Json(), app)));
    const auto answer = call.wait();
    return answer ? answer->json : "no answer";
  };
  const std::string busy = "\"An install is still running.\"";
  struct Case {
    std::string what;
    fs::path holder;  // the folder whose lock another process holds; empty: none
    bool made_by_another_user;
    bool refused;
  };
  const Case cases[] = {
      {"no installers' folder yet", {}, false, false},
      {"this user's lock, held by another launcher", folder, false, true},
      {"another user's lock", temp.path() / "zorla-launcher-65534", false, false},
      {"the name every user once shared", temp.path() / "zorla-launcher", false, false},
      {"this user's name, made by another user", folder, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& holder :
         {folder, temp.path() / "zorla-launcher-65534", temp.path() / "zorla-launcher"}) {
      fs::remove_all(holder);
    }
    std::optional<platform::ProcessLock> held;
    if (!c.holder.empty()) {
      fs::create_directories(c.holder);
      auto lock = platform::ProcessLock::try_take(c.holder / "install.lock");
      ASSERT_TRUE(lock && *lock);
      held.emplace(std::move(**lock));
    }
    if (c.made_by_another_user) {
      if (::geteuid() != 0) continue;  // only root can give a folder away
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(removal("uninstall"), c.refused ? busy : "\"It isn't installed.\"");
    EXPECT_EQ(removal("launcher_uninstall"),
              c.refused ? busy
                        : "\"Windows has no uninstaller for the launcher (was it copied by "
                          "hand?).\"");
    EXPECT_EQ(fs::exists(folder), !c.holder.empty() && c.holder == folder);
  }
  EXPECT_FALSE(app->exit_code());
}

// The installers' folder is this user's own: the user's id in its name, no access for others,
// and anything else under that name (a link, a file, another user's folder) is refused with
// nothing written through it. Other users' folders and locks are in nobody's way.
TEST_F(InstallTest, TheInstallersFolderIsTheUsersOwn) {
  std::vector<platform::ProcessLock> theirs;
  for (const char* name : {"zorla-launcher", "zorla-launcher-65534"}) {
    fs::create_directories(temp.path() / name);
    auto lock = platform::ProcessLock::try_take(temp.path() / name / "install.lock");
    ASSERT_TRUE(lock && *lock);
    theirs.push_back(std::move(**lock));
  }
  // A folder of this user's name that was left open to others is closed.
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  const auto answer = run_install();
  ASSERT_TRUE(answer.ok) << answer.json;
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  theirs.clear();

  const fs::path elsewhere = temp.path() / "elsewhere";
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string failure;
  };
  const Case cases[] = {
      {"a link to a folder of the user's", [&] { fs::create_directory_symlink(elsewhere, folder); },
       "Not a directory (os error 20)"},
      {"a file", [&] { std::ofstream(folder) << "x"; }, "Not a directory (os error 20)"},
      {"another user's folder",
       [&] {
         fs::create_directories(folder);
         ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       },
       "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.what == "another user's folder" && ::geteuid() != 0) continue;
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    c.plant();
    app = std::make_shared<test::RecordingApp>();
    const auto refused = run_install();
    EXPECT_EQ(refused.json, base::json_string(c.failure));
    EXPECT_TRUE(app->events().empty());
    EXPECT_FALSE(INSTALL_RUNNING.load());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (fs::is_directory(fs::symlink_status(folder))) {
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }
}

// Whatever is at the next installer's own name goes before the download, so it can't make the
// save fail after it; a link goes as a link, and what it points to stays as it was.
TEST_F(InstallTest, WhateverIsAtTheInstallersNameGoesBeforeTheDownload) {
  const fs::path outside = temp.path() / "outside";
  const fs::path outside_file = outside / "precious.txt", outside_folder = outside / "folder";
  struct Case {
    std::string what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a folder with files in it", [&] { temp.write(file / "sub" / "x.txt", "x"); }},
      {"a link to a file", [&] { fs::create_symlink(outside_file, file); }},
      {"a link to a folder", [&] { fs::create_directory_symlink(outside_folder, file); }},
      {"a link to nothing", [&] { fs::create_symlink(temp.path() / "nothing", file); }},
  };
  for (const auto& c : cases) {
    for (const Delivery how : {Delivery::not_found, Delivery::announced}) {
      const bool downloads = how == Delivery::announced;
      SCOPED_TRACE(c.what + (downloads ? ", installed" : ", download refused"));
      temp.write(outside_file, "keep me");
      temp.write(outside_folder / "inside.txt", "keep me too");
      fs::create_directories(folder);
      c.plant();
      deliver(how);
      const auto answer = run_install();
      EXPECT_EQ(answer.ok, downloads) << answer.json;
      if (!downloads) {
        EXPECT_EQ(answer.json, base::json_string("The download didn't start. Try again."));
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
      EXPECT_EQ(test::read_file(outside_file), "keep me");
      EXPECT_EQ(test::read_file(outside_folder / "inside.txt"), "keep me too");
    }
  }
}

TEST_F(InstallTest, AKilledLaunchersInstallHoldsTheNextOneNotBack) {
  const auto q = test::shell_word;
  const fs::path started = temp.path() / "started", go = temp.path() / "go",
                 ended = temp.path() / "ended", pid = temp.path() / "pid";
  offer(installer("touch " + q(started.string()) + "\ni=0; while [ ! -e " + q(go.string()) +
                  " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\ntouch " +
                  q(ended.string())));
  // The killed launcher's installer runs on until it is let go, and is waited for.
  struct LetGo {
    fs::path go, ended;
    ~LetGo() {
      std::ofstream(go).put('1');
      test::wait_for_file(ended);
    }
  } let_go{go, ended};
  FILE* launcher = ::popen(("echo $$ > " + q(pid.string()) + "; exec " +
                            child(temp.path(), temp.path() / "registry") + " > /dev/null")
                               .c_str(),
                           "r");
  ASSERT_TRUE(launcher);
  const bool at_installer = test::wait_for_file(started, 20s).has_value();
  ::kill(std::stoi(test::read_file(pid)), SIGKILL);
  ::pclose(launcher);
  ASSERT_TRUE(at_installer);
  EXPECT_EQ(left_in_folder(), std::vector<std::string>{"vexil-terminal-2.4.0-setup.exe"});

  // Neither the dead launcher nor its installer holds the lock; the old file goes at the start.
  offer(installer("exit 0"), std::nullopt, "2.5.0");
  const auto answer = run_install();
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(left_in_folder(), std::vector<std::string>{});
}

TEST_F(InstallTest, AFullTempFolderKeepsNoPartOfTheInstaller) {
  offer(installer("exit 0", 1'000'000));
  const fs::path tmpfs = temp.path() / "tmp";
  fs::create_directories(tmpfs);
  const auto run = test::in_small_tmpfs(tmpfs, "256k", false, child(tmpfs, temp.path()));
  if (!run) GTEST_SKIP() << run.error();
  EXPECT_EQ(*run, "failed \"Couldn't save the installer.\"\n./" + folder.filename().string() +
                      "/install.lock\n");
}

// A page that loads while an install runs learns from app_state what it would have heard: the
// running install's last progress, then, once it has ended, how it failed. A new install forgets
// the last failure, and a failure shows only under its own id.
TEST_F(InstallTest, AStateAskedMeanwhileShowsTheRunningInstallAndHowItFailed) {
  const auto go = temp.path() / "go";
  const std::string wait_for_go = "i=0; while [ ! -e '" + go.string() +
                                  "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done";
  const auto state_of = [&](const std::string& id) {
    test::PendingCall call;
    EXPECT_TRUE(dispatch_command(services, call.make("app_state", Json{{"id", id}}, app)));
    const auto answer = call.wait();
    return answer && answer->ok ? Json::parse(answer->json) : Json();
  };
  const auto fields = [](const Json& state) {
    return Json{{"installing", state.value("installing", Json("absent"))},
                {"install_error", state.value("install_error", Json("absent"))}};
  };
  const auto at_installer = [&] {
    for (int i = 0; i < 2000; ++i) {
      const auto events = events_of(*app);
      if (!events.empty() && events.back() == Event{"install"}) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  const Json idle = {{"installing", nullptr}, {"install_error", nullptr}};

  struct Round {
    std::string body;
    Json failure;
  };
  const Round rounds[] = {
      {wait_for_go + "; exit 3", "The installer stopped (code 3)."},
      // The next install starts without the last failure, and its success leaves none.
      {wait_for_go, nullptr},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.body);
    std::error_code ignored;
    fs::remove(go, ignored);
    app = std::make_shared<test::RecordingApp>();
    offer(installer(round.body));
    test::PendingCall install;
    struct LetGo {
      fs::path go;
      test::PendingCall& call;
      ~LetGo() {
        std::ofstream(go).put('1');
        call.wait();
      }
    } let_go{go, install};
    start_install(install);
    ASSERT_TRUE(at_installer());
    const Json running = {
        {"id", "vexil-terminal"}, {"stage", "install"}, {"done", 0}, {"total", 0}};
    EXPECT_EQ(fields(state_of("vexil-terminal")),
              (Json{{"installing", running}, {"install_error", nullptr}}));

    std::ofstream(go).put('1');
    const auto answer = install.wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, round.failure.is_null()) << answer->json;
    EXPECT_EQ(fields(state_of("vexil-terminal")),
              (Json{{"installing", nullptr}, {"install_error", round.failure}}));
  }

  // A refused install of an unknown id leaves its failure under that id alone.
  EXPECT_FALSE(install(services, *app, "nope"));
  EXPECT_EQ(fields(state_of("vexil-terminal")), idle);
}

// An application handle whose every event delivery fails.
class UnreachablePages final : public shell::AppHandle {
 public:
  std::atomic<int> attempts{0};
  std::expected<void, std::string> emit(std::string_view, std::string) override {
    ++attempts;
    return std::unexpected("no page");
  }
  void request_exit(int) override {}
  shell::TaskRuntime& runtime() override { return runtime_; }
  const Json& updater_settings() const override { return settings_; }
  void cleanup_before_exit() override {}

 private:
  Json settings_ = Json::object();
  shell::TaskRuntime runtime_;
};

TEST_F(InstallTest, EventsThatReachNoPageChangeNothing) {
  UnreachablePages pages;
  auto answer = install(services, pages, "vexil-terminal");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, fresh_state());
  // download 0/0, download at its total, verify, install, done
  EXPECT_EQ(pages.attempts, 5);
}

TEST(ProgressPayload, CompactWithNumbersInFull) {
  EXPECT_EQ(progress_json({"vexil-terminal", "verify", 0, 0}),
            R"({"id":"vexil-terminal","stage":"verify","done":0,"total":0})");
  EXPECT_EQ(progress_json({"a\"b", "download", UINT64_MAX, UINT64_MAX}),
            R"({"id":"a\"b","stage":"download","done":18446744073709551615,)"
            R"("total":18446744073709551615})");
  test::RecordingApp app;
  emit_progress(app, "vexil-terminal", "download", 262145, 0);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "progress");
  EXPECT_EQ(app.events()[0].payload,
            R"({"id":"vexil-terminal","stage":"download","done":262145,"total":0})");
}

}  // namespace
}  // namespace zorla::commands
