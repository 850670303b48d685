// The launcher's own page in a real window: a release as a hostile server could send it is drawn
// in part and the page goes on answering; and at the widths where the layout changes no heading
// or short paragraph ends on a lone word in this engine either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/support.hpp"

namespace zorla {
namespace {

using base::Json;

Json app_state(const std::string& version, const std::string& notes, const std::string& date) {
  return Json{{"id", "vexil-terminal"},
              {"installed",
               {{"version", "0.10.8"},
                {"exe", "C:\\Apps\\Vexil\\vexil.exe"},
                {"uninstall", "C:\\Apps\\Vexil\\uninstall.exe"},
                {"location", "C:\\Apps\\Vexil"}}},
              {"running", false},
              {"latest",
               {{"version", version},
                {"notes", notes},
                {"date", date},
                {"url", "https://127.0.0.1/x.exe"},
                {"signature", "c2ln"}}},
              {"error", nullptr}};
}

// Runs the page harness with `state` as every app_state answer and `probes` run in the page;
// gives each probe's round trip in ms and its value.
std::vector<std::pair<long, Json>> run_page(const Json& state, const Json& probes) {
  test::TempDir dir;
  const auto state_file = dir.write("state.json", state.dump());
  const auto probes_file = dir.write("probes.json", probes.dump());
  const auto out = dir.path() / "out.txt";
  // Sanitizer builds check the harness for leaks as it ends; what the system's libraries keep
  // for the whole run is not counted.
  const std::string command = "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS
                              " ZORLA_TEST_APP_STATE='" +
                              state_file.string() + "' ZORLA_TEST_PROBES='" + probes_file.string() +
                              "' timeout 90 " + PAGE_HARNESS + " > '" + out.string() + "'";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << test::read_file(out);
  std::vector<std::pair<long, Json>> seen;
  std::istringstream lines(test::read_file(out));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("PROBE ")) continue;
    std::istringstream fields(line.substr(6));
    long ms = 0;
    std::string value;
    fields >> ms;
    std::getline(fields >> std::ws, value);
    seen.emplace_back(ms, Json::parse(value));
  }
  return seen;
}

TEST(HostileRelease, ThePageDrawsABoundedPartAndAnswersEveryCallWithinASecond) {
  // 300,000 one-character note lines, and a version and a date of 600,000 characters.
  std::string notes;
  for (int i = 0; i < 300000; ++i) notes += "x\n";
  const std::string huge = "9." + std::string(600000, '9');
  const Json shown = {{"body", R"js(
    const $ = (id) => document.getElementById(id);
    return {lVer: $('lVer').textContent, lDate: $('lDate').textContent,
            notes: $('notes').children.length, hNotes: $('hNotes').children.length,
            last: $('notes').lastElementChild.textContent,
            height: document.body.getBoundingClientRect().height};)js"}};
  const auto seen = run_page(app_state(huge, notes, huge), Json(10, shown));
  ASSERT_EQ(seen.size(), 10u);
  // The first call leaves right behind the answer, so it waits for the page to draw it.
  for (const auto& [ms, value] : seen) EXPECT_LT(ms, 1000) << "a call waited " << ms << " ms";
  const Json& last = seen.back().second;
  EXPECT_EQ(last.at("lVer"), "9." + std::string(62, '9') + "…");
  EXPECT_EQ(last.at("lDate"), "—");
  EXPECT_EQ(last.at("notes"), 61);
  EXPECT_EQ(last.at("hNotes"), 61);
  EXPECT_EQ(last.at("last"), "The rest of the notes is left out.");
}

// The page tests' own walk through the views, run here in the window's engine. The screen is
// 1600 px wide, so the widest width of the page tests is theirs alone.
TEST(LineBreaks, NoHeadingOrShortParagraphEndsOnALoneWordAtAnyWidth) {
  std::string walk = test::read_file(PAGE_TESTS_DIR "/lone_words.mjs");
  walk = walk.substr(walk.find("function loneWordsInEveryView"));
  const std::vector<int> widths{900, 1000, 1001, 1060, 1100, 1120, 1366};
  Json probes = Json::array();
  for (const int width : widths) {
    probes.push_back(
        {{"width", width},
         {"body", "for (let i = 0; i < 500 && innerWidth !== " + std::to_string(width) +
                      "; i++) await new Promise((done) => setTimeout(done, 10));\n"
                      "const seen = (" +
                      walk + ")();\nseen.width = innerWidth;\nreturn seen;"}});
  }
  const auto seen =
      run_page(app_state("0.10.8", "First line\nSecond line", "2026-12-01T23:00:00Z"), probes);
  ASSERT_EQ(seen.size(), widths.size());
  for (size_t i = 0; i < widths.size(); ++i) {
    const Json& value = seen[i].second;
    ASSERT_TRUE(value.is_object()) << value;
    EXPECT_EQ(value.at("width"), widths[i]);
    EXPECT_EQ(value.at("checked"), 5) << widths[i] << " px";
    EXPECT_EQ(value.at("faults"), Json::array()) << value.at("faults").dump(1);
  }
}

}  // namespace
}  // namespace zorla
