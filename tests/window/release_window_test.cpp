// The launcher's own page in a real window, given a release as a hostile server could send it:
// the page draws a bounded part of it and goes on answering calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/support.hpp"

namespace zorla {
namespace {

using base::Json;

// An installed app whose latest release has 300,000 one-character note lines and a version and
// a date of 600,000 characters each.
std::string hostile_state() {
  std::string notes;
  for (int i = 0; i < 300000; ++i) notes += "x\n";
  const std::string huge = "9." + std::string(600000, '9');
  return Json{{"id", "vexil-terminal"},
              {"installed",
               {{"version", "0.10.8"},
                {"exe", "C:\\Apps\\Vexil\\vexil.exe"},
                {"uninstall", "C:\\Apps\\Vexil\\uninstall.exe"},
                {"location", "C:\\Apps\\Vexil"}}},
              {"running", false},
              {"latest",
               {{"version", huge},
                {"notes", notes},
                {"date", huge},
                {"url", "https://127.0.0.1/x.exe"},
                {"signature", "c2ln"}}},
              {"error", nullptr}}
      .dump();
}

TEST(HostileRelease, ThePageDrawsABoundedPartAndAnswersEveryCallWithinASecond) {
  test::TempDir dir;
  const auto state = dir.write("state.json", hostile_state());
  const auto out = dir.path() / "out.txt";
  const std::string command = "ZORLA_TEST_APP_STATE='" + state.string() + "' timeout 90 " +
                              RELEASE_HARNESS + " > '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << test::read_file(out);

  std::vector<long> round_trips;
  Json last;
  std::istringstream lines(test::read_file(out));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("PING ")) continue;
    std::istringstream fields(line.substr(5));
    long ms = 0;
    std::string shown;
    fields >> ms;
    std::getline(fields >> std::ws, shown);
    round_trips.push_back(ms);
    last = Json::parse(shown);
  }
  ASSERT_EQ(round_trips.size(), 10u) << test::read_file(out);
  // The first ask leaves right behind the answer, so it waits for the page to draw it.
  for (const long ms : round_trips) EXPECT_LT(ms, 1000) << "a call waited " << ms << " ms";
  const std::string cut = "9." + std::string(62, '9') + "…";
  EXPECT_EQ(last.at("lVer"), cut);
  EXPECT_EQ(last.at("notes"), 61);
  EXPECT_EQ(last.at("hNotes"), 61);
  EXPECT_EQ(last.at("last"), "The rest of the notes is left out.");
}

}  // namespace
}  // namespace zorla
