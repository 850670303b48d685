// Real windows under a virtual X server with openbox: the harness (the launcher's start-up with
// a test page) and the launcher itself, driven with xdotool and looked at with xprop and import.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "shell_run.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/support.hpp"
#include "window_support.hpp"

namespace zorla {
namespace {

using namespace window_test;

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    window = find_window();
    ASSERT_FALSE(window.empty()) << "no window appeared";
    ASSERT_TRUE(harness.wait_line("LOADED main", 30s)) << "the page did not load";
  }
  Child harness{HARNESS};
  std::string window;
};

TEST_F(WindowTest, OpensCentredFramelessAtItsSize) {
  const Geometry g = geometry(window);
  EXPECT_EQ(g.width, 1120);
  EXPECT_EQ(g.height, 700);
  // The screen is 1600 x 1000.
  EXPECT_EQ(g.x, (1600 - 1120) / 2);
  EXPECT_EQ(g.y, (1000 - 700) / 2);
  EXPECT_NE(run("xprop -id " + window + " _NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"),
            std::string::npos);
  auto reports = harness.reports(30s);
  EXPECT_EQ(reports["size"], (Json{{"ok", {{"width", 1120}, {"height", 700}}}}));
  screenshot("window-test-page");
}

TEST_F(WindowTest, RefusesToShrinkBelowItsMinimum) {
  run("xdotool windowsize " + window + " 500 300");
  EXPECT_TRUE(eventually([&] {
    const Geometry g = geometry(window);
    return g.width == 900 && g.height == 580;
  })) << geometry(window).width
      << "x" << geometry(window).height;
  run("xdotool windowsize " + window + " 1300 800");
  EXPECT_TRUE(eventually([&] { return geometry(window).width == 1300; }));
}

TEST_F(WindowTest, PageCallsReachTheShellAndEventsReachThePage) {
  auto reports = harness.reports(30s);
  ASSERT_TRUE(reports.contains("ready")) << "the page did not finish its checks";
  EXPECT_EQ(reports["label"], "main");
  EXPECT_EQ(reports["version"], (Json{{"ok", "0.1.7"}}));
  EXPECT_EQ(reports["unknown"], (Json{{"err", "Command no_such_command not found"}}));
  EXPECT_EQ(reports["acl"], (Json{{"err", "Command plugin:window|maximize not allowed by ACL"}}));
  EXPECT_EQ(reports["tray"], (Json{{"err", "plugin tray not found"}}));
  // The self-update facility's own interface is in the page, but its operations are refused.
  EXPECT_EQ(reports["updater"], (Json{{"err", "Command plugin:updater|check not allowed by ACL"}}));
  // Page scripts cannot post to the bridge's channel at all; only the bridge's own world can.
  EXPECT_EQ(reports["channel_hidden"], true);
  const Json& policy = reports["policy"];
  EXPECT_EQ(policy.value("inline_hashed", false), true) << policy;
  EXPECT_EQ(policy.value("fetch_refused", false), true) << policy;
  EXPECT_EQ(policy.value("data_script_ran", true), false) << policy;
  const std::string violations = policy.contains("violations") ? policy["violations"].dump() : "";
  EXPECT_NE(violations.find("connect-src"), std::string::npos) << violations;
  EXPECT_NE(violations.find("script-src"), std::string::npos) << violations;
  EXPECT_EQ(reports["emitted"], (Json{{"ok", nullptr}}));
  auto event = harness.report("event", 10s);
  ASSERT_TRUE(event) << "the event from the worker did not reach the listener";
  EXPECT_EQ(event->at("event"), "tick");
  EXPECT_TRUE(event->at("id").is_number());
  EXPECT_EQ(event->at("payload"), (Json{{"n", 42}, {"text", "from a worker"}}));
}

TEST_F(WindowTest, ButtonsMinimiseAndToggleMaximise) {
  ASSERT_FALSE(harness.reports(30s).empty());
  click(window, 990, 22);  // wMax
  EXPECT_TRUE(
      eventually([&] { return wm_state(window).find("MAXIMIZED_HORZ") != std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return geometry(window).width == 1600; }));
  screenshot("window-test-maximised");
  click(window, 990, 22);
  EXPECT_TRUE(eventually([&] { return wm_state(window).find("MAXIMIZED") == std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return geometry(window).width == 1120; }));
  click(window, 910, 22);  // wMin
  EXPECT_TRUE(eventually([&] { return wm_state(window).find("HIDDEN") != std::string::npos; }));
}

TEST_F(WindowTest, DragRegionsMoveTheWindowAndDoubleClickMaximises) {
  ASSERT_FALSE(harness.reports(30s).empty());
  const Geometry before = geometry(window);
  drag(window, 250, 22, 60, 40);  // on the unmarked child: nothing moves
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(geometry(window).x, before.x);
  drag(window, 990, 22, 60, 40);  // on a button: nothing moves
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(geometry(window).x, before.x);
  if (wm_state(window).find("MAXIMIZED") != std::string::npos) click(window, 990, 22);

  drag(window, 600, 22, 60, 40);  // on the marked bar
  EXPECT_TRUE(eventually([&] {
    const Geometry g = geometry(window);
    return g.x == before.x + 60 && g.y == before.y + 40;
  })) << geometry(window).x
      << "," << geometry(window).y;
  drag(window, 60, 22, -60, -40);  // on a marked element inside the bar
  EXPECT_TRUE(eventually([&] { return geometry(window).x == before.x; }));

  click(window, 600, 22, 2);
  EXPECT_TRUE(
      eventually([&] { return wm_state(window).find("MAXIMIZED_VERT") != std::string::npos; }));
}

// The frameless window's own frame: a resize band along its edges and corners, tooltips that
// leave, and a context menu with only what works.

// Where the presses that reached the page landed, in order.
std::vector<std::pair<int, int>> page_presses(Child& harness) {
  std::vector<std::pair<int, int>> out;
  for (const auto& line : harness.lines()) {
    if (!line.starts_with("REPORT {\"name\":\"press\"")) continue;
    const Json value = Json::parse(line.substr(7)).at("value");
    out.emplace_back(value.at("x").get<int>(), value.at("y").get<int>());
  }
  return out;
}

struct EdgeDrag {
  const char* edge;
  bool left, right, top, bottom;  // which edges the press is next to
  int dx, dy;                     // the drag
  int grow_width, grow_height, move_x, move_y;
};

TEST_F(WindowTest, EachEdgeAndCornerResizesTheWindowItsWay) {
  ASSERT_FALSE(harness.reports(30s).empty());
  // Outward and inward, so the window stays clear of the screen's edges; the top edge's band
  // lies over the page's title-bar drag region.
  const EdgeDrag drags[] = {
      {"right", false, true, false, false, 50, 0, 50, 0, 0, 0},
      {"left", true, false, false, false, -50, 0, 50, 0, -50, 0},
      {"bottom", false, false, false, true, 0, 40, 0, 40, 0, 0},
      {"top", false, false, true, false, 0, -40, 0, 40, 0, -40},
      {"bottom-right", false, true, false, true, -50, -40, -50, -40, 0, 0},
      {"top-left", true, false, true, false, 50, 40, -50, -40, 50, 40},
      {"top-right", false, true, true, false, 30, -30, 30, 30, 0, -30},
      {"bottom-left", true, false, false, true, -30, 30, 30, 30, -30, 0},
  };
  for (const auto& d : drags) {
    const Geometry g = geometry(window);
    // 2 px inside the edge, in the middle of the other axis.
    const int x = d.left ? 2 : d.right ? g.width - 3 : g.width / 2;
    const int y = d.top ? 2 : d.bottom ? g.height - 3 : g.height / 2;
    drag(window, x, y, d.dx, d.dy);
    const Geometry want{g.x + d.move_x, g.y + d.move_y, g.width + d.grow_width,
                        g.height + d.grow_height};
    const bool resized = eventually([&] {
      const Geometry now = geometry(window);
      return now.x == want.x && now.y == want.y && now.width == want.width &&
             now.height == want.height;
    });
    if (!resized) {
      // The cases after it start from where this one left the window.
      const Geometry now = geometry(window);
      ADD_FAILURE() << d.edge << ": " << now.width << "x" << now.height << "+" << now.x << "+"
                    << now.y << ", not " << want.width << "x" << want.height << "+" << want.x << "+"
                    << want.y;
      break;
    }
  }
  // No press in the band reached the page; the page did not start a move of its own.
  EXPECT_EQ(page_presses(harness), (std::vector<std::pair<int, int>>{}));
}

TEST_F(WindowTest, DraggingTowardSmallerStopsAtTheMinimum) {
  ASSERT_FALSE(harness.reports(30s).empty());
  const Geometry g = geometry(window);
  drag(window, g.width - 3, g.height - 3, -400, -300);
  EXPECT_TRUE(eventually([&] {
    const Geometry now = geometry(window);
    return now.width == 900 && now.height == 580;
  })) << geometry(window).width
      << "x" << geometry(window).height;
  // From the opposite corner the window neither shrinks nor slides.
  drag(window, 2, 2, 100, 80);
  std::this_thread::sleep_for(500ms);
  const Geometry after = geometry(window);
  EXPECT_EQ((std::vector{after.x, after.y, after.width, after.height}),
            (std::vector{g.x, g.y, 900, 580}));
}

TEST_F(WindowTest, AMaximisedWindowHasNoBand) {
  ASSERT_FALSE(harness.reports(30s).empty());
  click(window, 990, 22);  // wMax
  ASSERT_TRUE(eventually([&] { return geometry(window).width == 1600; }));
  drag(window, 1598, 500, -100, 0);
  // The press went to the page, and the window is still maximised.
  EXPECT_TRUE(eventually([&] { return !page_presses(harness).empty(); }));
  EXPECT_EQ(page_presses(harness).back(), (std::pair{1598, 500}));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(geometry(window).width, 1600);
  EXPECT_NE(wm_state(window).find("MAXIMIZED_HORZ"), std::string::npos);
}

TEST_F(WindowTest, APressJustInsideTheBandReachesThePage) {
  ASSERT_FALSE(harness.reports(30s).empty());
  const Geometry g = geometry(window);
  const int band = 6;
  // Each edge's last pixel of the band, then the page's first pixel beside it.
  const std::pair<int, int> points[][2] = {
      {{band - 1, 300}, {band, 300}},
      {{g.width - band, 300}, {g.width - band - 1, 300}},
      {{700, band - 1}, {700, band}},
      {{700, g.height - band}, {700, g.height - band - 1}},
  };
  std::vector<std::pair<int, int>> reached;
  for (const auto& [in_band, inside] : points) {
    click(window, in_band.first, in_band.second);
    // Apart in time, so the two never make a double click.
    std::this_thread::sleep_for(600ms);
    click(window, inside.first, inside.second);
    reached.push_back(inside);
    EXPECT_TRUE(eventually([&] { return page_presses(harness).size() >= reached.size(); }))
        << "the press at " << inside.first << "," << inside.second << " did not reach the page";
    std::this_thread::sleep_for(600ms);
  }
  EXPECT_EQ(page_presses(harness), reached);
  const Geometry after = geometry(window);
  EXPECT_EQ((std::vector{after.x, after.y, after.width, after.height}),
            (std::vector{g.x, g.y, g.width, g.height}));
}

// How far the red of a pixel of the window stands above its green, from -255 to 255.
int red_at(const std::string& window, int x, int y) {
  const std::string text = run("import -window " + window + " -crop 1x1+" + std::to_string(x) +
                               "+" + std::to_string(y) + " -depth 8 txt:-");
  int r = 0, g = 255;
  const auto at = text.find(": (");  // "0,0: (r,g,b)  #rrggbb"
  if (at != std::string::npos) std::sscanf(text.c_str() + at, ": (%d,%d", &r, &g);
  return r - g;
}

TEST_F(WindowTest, ThePageLosesItsHoverLookAsThePointerEntersTheBand) {
  ASSERT_FALSE(harness.reports(30s).empty());
  auto hover = [&](int x, int y) {
    run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
  };
  // The close button lights red under the pointer, and no more once the pointer is in the band
  // above it, where a press resizes; back on the button, it lights again.
  const bool lit[] = {true, false, true};
  const int heights[] = {22, 2, 22};
  for (int i = 0; i < 3; ++i) {
    hover(1070, heights[i]);
    EXPECT_TRUE(eventually([&] { return (red_at(window, 1070, 30) > 100) == lit[i]; }, 5000ms))
        << "at 1070," << heights[i] << " the red is " << red_at(window, 1070, 30);
  }
}

// After a maximise or a restore the hover look is where the pointer is: not on the button that
// was pressed, which the window moved from under the pointer, but on the one under it now.
TEST_F(WindowTest, AfterAWindowChangeTheHoverLookIsWhereThePointerIs) {
  ASSERT_FALSE(harness.reports(30s).empty());
  // Placed so that the maximise button's place on the screen is the close button's once the
  // window is maximised, and the minimise button's once it is restored.
  run("xdotool windowmove --sync " + window + " 80 0");
  ASSERT_TRUE(eventually([&] {
    const Geometry g = geometry(window);
    return g.x == 80 && g.y == 0;
  }));
  const int min = 910, max = 990, close = 1070;
  auto lit = [&](int x) { return red_at(window, x, 30) > 100; };
  auto looks = [&] {
    return std::to_string(lit(min)) + std::to_string(lit(max)) + std::to_string(lit(close));
  };
  auto hover_max = [&] {
    run("xdotool mousemove --window " + window + " " + std::to_string(max) + " 22");
    ASSERT_TRUE(eventually([&] { return looks() == "010"; }, 5000ms)) << looks();
  };
  // A press on the maximise button, the window's width after it and the buttons lit then.
  auto toggle = [&](int width, const std::string& lit_after, const std::string& what) {
    click(window, max, 22);
    ASSERT_TRUE(eventually([&] { return geometry(window).width == width; })) << what;
    EXPECT_TRUE(eventually([&] { return looks() == lit_after; }, 5000ms))
        << what << ", minimise/maximise/close lit: " << looks();
  };
  hover_max();
  toggle(1600, "001", "maximised");
  screenshot("window-test-hover-after-maximise");
  toggle(1120, "100", "restored");

  // Restored to a place below the pointer: the pointer ends outside the window, over nothing of
  // the page, and no button keeps the look.
  run("xdotool windowmove --sync " + window + " 80 300");
  ASSERT_TRUE(eventually([&] { return geometry(window).y == 300; }));
  toggle(1600, "000", "maximised from below the buttons");
  hover_max();
  toggle(1120, "000", "restored away from the pointer");
}

// The windows on screen whose window type ends with `type` (TOOLTIP, POPUP_MENU).
std::vector<std::string> shown_windows(const std::string& type) {
  const std::string ids =
      run("for w in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do"
          " xprop -id $w _NET_WM_WINDOW_TYPE | grep -q '_" +
          type +
          "$' &&"
          " xwininfo -id $w | grep -q IsViewable && echo $w; done");
  std::vector<std::string> out;
  for (size_t at = 0, nl; (nl = ids.find('\n', at)) != std::string::npos; at = nl + 1) {
    out.push_back(ids.substr(at, nl - at));
  }
  return out;
}

int tooltips_shown() {
  return static_cast<int>(shown_windows("TOOLTIP").size());
}

TEST_F(WindowTest, TooltipsLeaveWithAPressAndAWindowChange) {
  ASSERT_FALSE(harness.reports(30s).empty());
  auto rest_then_hover = [&](int x, int y) {
    click(window, 1000, 600);  // away, on the page
    run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
  };
  // A button that opens a menu below itself: its tooltip shows on hover.
  rest_then_hover(440, 136);
  EXPECT_TRUE(eventually([] { return tooltips_shown() == 1; }, 5000ms)) << "no tooltip on hover";

  // Pressed at once, as the pointer arrives: the engine names the tooltip only after the press.
  rest_then_hover(300, 400);
  click(window, 440, 136);
  std::this_thread::sleep_for(2000ms);
  screenshot("window-test-menu-tooltip");
  EXPECT_EQ(tooltips_shown(), 0) << "a tooltip over the opened menu";

  rest_then_hover(300, 400);
  click(window, 990, 22);  // wMax
  ASSERT_TRUE(eventually([&] { return geometry(window).width == 1600; }));
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(tooltips_shown(), 0) << "a tooltip after maximising";
  rest_then_hover(300, 400);
  click(window, 990, 22);  // restores
  ASSERT_TRUE(eventually([&] { return geometry(window).width == 1120; }));
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(tooltips_shown(), 0) << "a tooltip after restoring";

  // Once the pointer has left, the tooltip shows again on the next hover.
  rest_then_hover(440, 136);
  EXPECT_TRUE(eventually([] { return tooltips_shown() == 1; }, 5000ms))
      << "no tooltip on a later hover";
}

// What the context menu holds where the user right-clicks: only what works, and the inspector
// in development builds alone.
TEST_F(WindowTest, TheContextMenuOffersOnlyWhatWorks) {
  ASSERT_FALSE(harness.reports(30s).empty());
  const std::string inspect = DEVTOOLS ? "inspect-element" : "";
  auto with_inspect = [&](std::string items) {
    if (!DEVTOOLS) return items;
    return items.empty() ? inspect : items + ",-," + inspect;
  };
  auto right_click = [&](int x, int y) {
    run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
        " click 3");
  };
  // The page, where a browser offers back, forward, stop and reload.
  right_click(1000, 600);
  // A picture, where it offers to open it in a new window, save it and copy its address.
  right_click(632, 152);
  // A selected word.
  click(window, 420, 229, 2);
  right_click(420, 229);

  const std::vector<std::string> want = {with_inspect(""), with_inspect("copy-image-to-clipboard"),
                                         with_inspect("copy")};
  // The last one always shows a menu; once it is printed, every earlier answer is in.
  ASSERT_TRUE(harness.wait_line("MENU " + want.back(), 15s)) << [&] {
    std::string all;
    for (const auto& line : harness.lines()) {
      if (line.starts_with("MENU")) all += line + "\n";
    }
    return all;
  }();
  std::vector<std::string> menus;
  for (const auto& line : harness.lines()) {
    if (line == "MENU-ASKED") {
      menus.emplace_back();
    } else if (line.starts_with("MENU ") && !menus.empty()) {
      menus.back() = line.substr(5);
    }
  }
  EXPECT_EQ(menus, want);
}

// The context menu, shown on a picture, has the page's dark look: most of it is the surface of the
// page's own menus (#0E121B), and its words are light.
TEST(ContextMenuLook, ShowsInThePagesDarkLook) {
  const ScopedEnv env("ZORLA_TEST_SHOW_MENUS", "1");
  Child harness(HARNESS);
  const std::string window = find_window();
  ASSERT_FALSE(window.empty()) << "no window appeared";
  ASSERT_FALSE(harness.reports(30s).empty());
  run("xdotool mousemove --window " + window + " 632 152 click 3");
  std::vector<std::string> menus;
  ASSERT_TRUE(eventually([&] { return !(menus = shown_windows("POPUP_MENU")).empty(); }, 10000ms))
      << "no menu showed";
  ASSERT_TRUE(harness.wait_line("MENU ", 5s));
  screenshot("window-test-context-menu");
  const std::string stats =
      run("import -window " + menus[0] +
          " png:- | convert png:- \\( +clone -fuzz 2% -fill black -opaque '#0E121B' -fill white"
          " +opaque black -format '%[fx:1-mean] ' -write info: +delete \\)"
          " -colorspace gray -format '%[fx:maxima]' info:");
  double surface = 0, lightest = 0;
  ASSERT_EQ(std::sscanf(stats.c_str(), "%lf %lf", &surface, &lightest), 2) << stats;
  EXPECT_GT(surface, 0.6) << stats;
  EXPECT_GT(lightest, 0.8) << stats;
  run("xdotool key Escape");
}

TEST_F(WindowTest, CloseEndsTheProcessWithZero) {
  ASSERT_FALSE(harness.reports(30s).empty());
  click(window, 1070, 22);  // wClose
  EXPECT_EQ(harness.wait_exit(15s), 0);
}

TEST_F(WindowTest, AnExitRequestedByACommandEndsWithItsCodeAfterTheCommand) {
  ASSERT_FALSE(harness.reports(30s).empty());
  click(window, 800, 22);  // exit 7
  EXPECT_EQ(harness.wait_exit(15s), 7);
  EXPECT_TRUE(harness.wait_line("EXIT-REQUESTED", 1s));
}

// "Update and restart" with a correctly signed update whose installer can't be started (a ZIP
// holding only a package, and no msiexec anywhere): the window stays, shows the page with the
// failure, and the launcher keeps answering.
TEST(UpdateWindow, AnInstallerThatWontStartLeavesTheWindowWorking) {
  test::TempDir temp;
  test::MinisignKey key;
  test::HttpServer server{TEST_TLS_CERT, TEST_TLS_KEY};
  const std::string update = test::zip_of({{"zorla-launcher-0.1.8.msi", "package"}});
  server.routes().Get("/launcher/latest.json", [&](const auto&, auto& res) {
    const Json manifest = {
        {"version", "0.1.8"},
        {"platforms",
         {{"windows-x86_64",
           {{"url", server.url("/update.zip")}, {"signature", key.sign(update)}}}}}};
    res.set_content(manifest.dump(), "application/json");
  });
  server.routes().Get("/update.zip", [&](const auto&, auto& res) {
    res.set_content(update, "application/octet-stream");
  });
  server.start();
  const Json settings = {{"endpoints", {server.url("/launcher/latest.json")}},
                         {"pubkey", key.public_key_base64()},
                         {"windows", {{"installMode", "passive"}}}};
  const ScopedEnv updater("ZORLA_TEST_UPDATER", settings.dump().c_str());
  const ScopedEnv ca_file("ZORLA_TEST_CA_FILE", TEST_TLS_CERT);
  const ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
  const ScopedEnv system_root("SYSTEMROOT", nullptr);
  Child harness(HARNESS);
  const std::string window = find_window();
  ASSERT_FALSE(window.empty()) << "no window appeared";
  ASSERT_TRUE(harness.reports(30s).contains("ready")) << "the page did not finish its checks";

  click(window, 700, 22);  // update
  const auto answer = harness.report("update", 60s);
  ASSERT_TRUE(answer) << "the update call was not answered";
  const std::string failure = "the update's installer didn't start: program not found";
  EXPECT_EQ(*answer, (Json{{"err", failure}}));
  EXPECT_NE(harness.report("shown", 10s).value_or("").get<std::string>().find(failure),
            std::string::npos);
  EXPECT_EQ(harness.report("after_update", 10s), (Json{{"ok", "0.1.7"}}));
  // The same window is still there and painted, and the process runs on.
  EXPECT_EQ(find_window(), window);
  const Geometry g = geometry(window);
  const std::string stats =
      run("import -window " + window + " -format '%[fx:standard_deviation]' info:");
  EXPECT_GT(std::atof(stats.c_str()), 0.02) << stats;
  screenshot("window-test-update-failed");
  EXPECT_EQ(g.width, 1120);
  EXPECT_FALSE(harness.wait_exit(1s));
  // Nothing of the attempt is left in the temporary folder.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// The harness with a page of another origin served on the loopback: the test page puts it in a
// frame, hooks every built-in while it makes calls, sends calls of the wrong kind and tries to
// take the top frame elsewhere.
class HostilePageTest : public testing::Test {
 protected:
  static constexpr const char* FRAME_PAGE = R"html(<!doctype html><meta charset="utf-8">
<script>
(function () {
  var out = {};
  out.shell = typeof window.__SHELL__ + " " + typeof window.__SHELL_IPC__ + " " +
              typeof window.__SHELL_UPDATER__;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zorlaBridge;
  out.channel = !!channel;
  var sent = [];
  ["", "00000000000000000000"].forEach(function (key) {
    // A call that claims to come from the launcher's own page.
    var message = JSON.stringify({key: key, url: "zorla://localhost/index.html", cmd: "report",
                                  args: {name: "forged", value: key}});
    if (channel) sent.push(channel.postMessage(message).then(String, String));
  });
  try {
    parent.__SHELL__.invoke("report", {name: "forged", value: "parent"});
    out.parent = "reached";
  } catch (e) { out.parent = "blocked"; }
  try {
    parent.dispatchEvent(new CustomEvent("zorla-bridge-call",
        {detail: '1 {"cmd":"report","args":{"name":"forged","value":"event"}}'}));
    out.parent_event = "sent";
  } catch (e) { out.parent_event = "blocked"; }
  window.dispatchEvent(new CustomEvent("zorla-bridge-call",
      {detail: '1 {"cmd":"report","args":{"name":"forged","value":"own"}}'}));
  try { top.location.href = location.origin + "/top.html"; } catch (e) {}
  Promise.all(sent).then(function (answers) {
    out.answers = answers;
    parent.postMessage(JSON.stringify(out), "*");
  });
})();
</script>)html";

  static std::unique_ptr<test::HttpServer> serve() {
    auto server = std::make_unique<test::HttpServer>();
    server->routes().Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(FRAME_PAGE, "text/html");
    });
    server->routes().Get("/top.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>elsewhere</title><p>elsewhere</p>", "text/html");
    });
    server->start();
    setenv("ZORLA_TEST_HOSTILE_URL", server->url("/").c_str(), 1);
    return server;
  }

  void SetUp() override {
    ASSERT_FALSE(find_window().empty()) << "no window appeared";
    ASSERT_TRUE(harness.wait_line("LOADED main", 30s)) << "the page did not load";
  }
  void TearDown() override { unsetenv("ZORLA_TEST_HOSTILE_URL"); }

  std::unique_ptr<test::HttpServer> server = serve();
  Child harness{HARNESS};
};

TEST_F(HostilePageTest, APageOfAnotherOriginReachesNothingAndNoPageScriptSeesTheKey) {
  const auto key = harness.wait_line("KEY ", 30s);
  ASSERT_TRUE(key && key->size() == 20);
  ASSERT_TRUE(harness.report("hostile_done", 90s)) << "the page did not finish its checks";

  // Every built-in the bridge could touch was hooked while calls went back and forth: the hooks
  // saw the calls, and the calls worked.
  const auto theft = harness.report("theft", 1s);
  ASSERT_TRUE(theft);
  const std::string seen = theft->at("text").get<std::string>();
  EXPECT_NE(seen.find("launcher_version"), std::string::npos);
  EXPECT_NE(seen.find("zorla-bridge-answer"), std::string::npos);
  EXPECT_EQ(theft->at("calls")[0], (Json{{"ok", "0.1.7"}}));
  EXPECT_EQ(theft->at("calls")[2], (Json{{"err", "Command no_such_command not found"}}));
  // The key was in none of it, nor in anything else the pages reported.
  EXPECT_EQ(seen.find(*key), std::string::npos);
  for (const auto& line : harness.lines()) {
    if (!line.starts_with("KEY ")) {
      EXPECT_EQ(line.find(*key), std::string::npos) << line;
    }
  }

  // The frame from the loopback has no interface, no channel and no way into its parent; its
  // forged calls never reached a handler.
  const auto frame = harness.report("frame", 1s);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->contains("timeout")) << *frame;
  EXPECT_EQ(frame->value("shell", ""), "undefined undefined undefined");
  EXPECT_EQ(frame->value("channel", true), false);
  EXPECT_EQ(frame->value("parent", ""), "blocked");
  EXPECT_EQ(frame->value("parent_event", ""), "blocked");
  EXPECT_FALSE(harness.wait_line("REPORT {\"name\":\"forged\"", 1s));

  // The top frame was sent to the other origin and stayed on the launcher's page.
  const auto after = harness.report("after_navigation", 1s);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->at("href"), "zorla://localhost/index.html");
  EXPECT_EQ(after->at("version"), (Json{{"ok", "0.1.7"}}));
}

TEST_F(HostilePageTest, HostileCallsEndOnlyThemselves) {
  const auto calls = harness.report("hostile_calls", 120s);
  ASSERT_TRUE(calls) << "the page did not finish its hostile calls";
  std::map<std::string, std::vector<std::string>> texts;
  for (const auto& entry : calls->at("results")) {
    texts[entry[0].get<std::string>()].push_back(entry[1].get<std::string>());
  }
  // Every shell operation refused an argument of the wrong kind in the shell's own words, and no
  // window operation ran (the window is still there, "close" included).
  for (const auto& [cmd, outcomes] : texts) {
    if (!cmd.starts_with("plugin:window|") || cmd.ends_with("monitor_from_point")) continue;
    const std::string op = cmd.substr(cmd.find('|') + 1);
    EXPECT_EQ(outcomes.at(0),
              "The " + op + " operation needs the argument label as a string, not a number.");
  }
  EXPECT_EQ(texts["plugin:window|monitor_from_point"],
            (std::vector<std::string>{
                "The monitor_from_point operation needs the argument label as a string, not a "
                "number.",
                "The monitor_from_point operation needs the argument x as a number, not a string.",
                "The monitor_from_point operation needs the argument y.",
                "The monitor_from_point operation needs the argument x."}));
  for (const auto& text : texts["plugin:event|listen"]) EXPECT_NE(text, "ok");
  EXPECT_EQ(texts["plugin:event|emit"].at(1),
            "The call was refused: its message nests deeper than 256 levels.");
  EXPECT_EQ(texts["plugin:event|emit"].at(2),  // 20000 levels
            "The call was refused: its message nests deeper than 256 levels.");
  EXPECT_EQ(texts["launcher_version"].at(0),
            "The call was refused: its message is larger than 64 KiB.");
  EXPECT_EQ(texts["report"].at(0),
            "The call was refused: a string in its message holds an unpaired UTF-16 surrogate.");
  EXPECT_NE(texts["install"].at(0), "ok");
  EXPECT_NE(texts["open_url"].at(0), "ok");
  // After each, a normal call answered; a text that is no call was answered too.
  EXPECT_EQ(calls->at("all_answered"), true);
  EXPECT_TRUE(calls->at("raw").is_string() &&
              calls->at("raw").get<std::string>().starts_with("999999 e"))
      << calls->at("raw");
  EXPECT_EQ(calls->at("after"), (Json{{"ok", "0.1.7"}}));
  EXPECT_FALSE(harness.wait_exit(1s));
  EXPECT_FALSE(find_window().empty());
}

// Whatever the page does to the top frame, the window is left with the launcher's page, whose
// calls answer and whose first listener still hears an event. {server} is a loopback server of
// another origin, {refused} a loopback port that refuses every connection.
struct NavigationCase {
  const char* name;
  std::vector<std::string> steps;
};

void PrintTo(const NavigationCase& c, std::ostream* out) {
  *out << c.name;
}

class TopFrameTest : public testing::TestWithParam<NavigationCase> {};

TEST_P(TopFrameTest, LeavesTheLaunchersPageWorking) {
  test::HttpServer server;
  server.routes().Get("/to-blank", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("about:blank");
  });
  server.routes().Get("/to-data", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("data:text/html,<p>elsewhere</p>");
  });
  server.routes().Get("/to-asset", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("zorla://localhost/test.js");
  });
  server.routes().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///");
  });
  server.routes().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>elsewhere</title><p>elsewhere</p>", "text/html");
  });
  server.start();
  // Bound but not listening: every connection is refused for the test's length.
  const int bound = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(bound, 0);
  const std::unique_ptr<const int, void (*)(const int*)> closer(&bound,
                                                                [](const int* fd) { close(*fd); });
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  Json steps = Json::array();
  for (std::string step : GetParam().steps) {
    for (const auto& [name, value] :
         {std::pair{"{server}", server.url("/")}, std::pair{"{refused}", refused}}) {
      if (const auto at = step.find(name); at != std::string::npos) {
        step.replace(at, std::string_view(name).size(), value);
      }
    }
    steps.push_back(step);
  }
  const ScopedEnv env("ZORLA_TEST_STEPS", steps.dump().c_str());
  Child harness(HARNESS);
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  const auto settled = harness.report("settled", 60s);
  screenshot(std::string("top-frame-") + GetParam().name);
  ASSERT_TRUE(settled) << "the launcher's page did not stay";
  EXPECT_EQ(settled->at("href"), "zorla://localhost/index.html");
  EXPECT_EQ(settled->at("version"), (Json{{"ok", "0.1.7"}}));
  EXPECT_EQ(settled->at("heard"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Navigations, TopFrameTest,
    testing::Values(NavigationCase{"AboutBlank", {"about:blank"}},
                    NavigationCase{"AboutSrcdoc", {"about:srcdoc"}},
                    NavigationCase{"DataAddress", {"data:text/html,<p>elsewhere</p>"}},
                    NavigationCase{"MetaRefreshToAboutBlank", {"refresh:about:blank"}},
                    NavigationCase{"RedirectToAboutBlank", {"{server}to-blank"}},
                    NavigationCase{"RedirectToData", {"{server}to-data"}},
                    NavigationCase{"PageOfAnotherOrigin", {"{server}elsewhere"}},
                    NavigationCase{"RefusedConnection", {"{refused}"}},
                    NavigationCase{"AnotherAsset", {"test.js"}},
                    NavigationCase{"RedirectToTheAssetOrigin", {"{server}to-asset"}},
                    NavigationCase{"RedirectToAFile", {"{server}to-file"}},
                    // Back to a page that was left: its listeners work again.
                    NavigationCase{"BackToTheLaunchersPage", {"index.html?again", "back"}},
                    NavigationCase{"BackAfterLeaving", {"about:blank", "{server}to-data", "back"}}),
    [](const testing::TestParamInfo<NavigationCase>& info) {
      return std::string(info.param.name);
    });

// When the web process ends, the same window shows the launcher's page again, where it was, with
// working calls and its first listener hearing each event once. A call of the old page that is
// answered after the end goes nowhere and harms nothing.
TEST(WebProcessEnd, TheLaunchersPageComesBackInTheSameWindow) {
  const ScopedEnv steps("ZORLA_TEST_STEPS", R"(["slow_call"])");
  Child harness(HARNESS);
  const std::string window = find_window();
  ASSERT_FALSE(window.empty()) << "no window appeared";
  ASSERT_EQ(wait_reports(harness, "settled", 1, 60s).size(), 1u) << "the page did not start";
  run("xdotool windowmove --sync " + window + " 100 80");
  ASSERT_TRUE(eventually([&] { return geometry(window).x == 100; }));
  const Geometry before = geometry(window);
  const std::vector<pid_t> ended = web_processes();
  ASSERT_FALSE(ended.empty()) << "no web process found";
  for (const pid_t pid : ended) kill(pid, SIGKILL);

  const auto settled = wait_reports(harness, "settled", 2, 60s);
  screenshot("web-process-end-page-back");
  ASSERT_EQ(settled.size(), 2u) << "the launcher's page did not come back";
  EXPECT_EQ(settled[1].at("href"), "zorla://localhost/index.html");
  EXPECT_EQ(settled[1].at("version"), (Json{{"ok", "0.1.7"}}));
  EXPECT_EQ(settled[1].at("heard"), 1);
  EXPECT_EQ(find_window(), window);
  const Geometry after = geometry(window);
  EXPECT_EQ(std::tie(after.x, after.y, after.width, after.height),
            std::tie(before.x, before.y, before.width, before.height));
  const std::vector<pid_t> now = web_processes();
  ASSERT_FALSE(now.empty());
  for (const pid_t pid : now) EXPECT_EQ(std::count(ended.begin(), ended.end(), pid), 0) << pid;
  EXPECT_TRUE(harness.wait_line("ANSWERED-LATE", 30s));
  EXPECT_FALSE(harness.wait_exit(1s));
  EXPECT_EQ(find_window(), window);
}

// A web process that ends again and again is not restarted for ever: the window goes, an error
// dialog says why, and closing it ends the launcher as a fatal error does (abort).
TEST(WebProcessEnd, EndingAgainAndAgainClosesTheLauncherWithAnError) {
  Child harness(HARNESS);
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  ASSERT_EQ(wait_reports(harness, "settled", 1, 60s).size(), 1u) << "the page did not start";
  std::vector<pid_t> ended;
  for (int round = 0; round < 3; ++round) {
    // Each new web process is let start the page first: one killed before it has even said
    // who it is makes the engine end the whole program, which no shell can prevent.
    ASSERT_EQ(wait_reports(harness, "settled", round + 1, 60s).size(), size_t(round) + 1)
        << "the page did not come back after end " << round;
    std::vector<pid_t> found;
    ASSERT_TRUE(eventually(
        [&] {
          found = web_processes();
          std::erase_if(found,
                        [&](pid_t pid) { return std::count(ended.begin(), ended.end(), pid) > 0; });
          return !found.empty();
        },
        30000ms))
        << "no new web process after end " << round;
    for (const pid_t pid : found) kill(pid, SIGKILL);
    ended.insert(ended.end(), found.begin(), found.end());
  }
  expect_error_dialog_then_abort(harness, "web-process-end-error");
}

// A download in a sub-frame (an attachment, a type no frame shows, a link with the download
// attribute) writes, replaces and removes nothing, with a file of the same name in the home
// folder.
TEST(Downloads, NothingInTheHomeFolderIsWrittenReplacedOrRemoved) {
  test::TempDir home;
  const std::string kept = "the user's own file\n";
  home.write("kept.txt", kept);
  test::HttpServer server;
  std::mutex mutex;
  std::vector<std::string> served;
  auto note = [&](const httplib::Request& req) {
    std::lock_guard lock(mutex);
    served.push_back(req.path);
  };
  server.routes().Get("/attachment", [&](const httplib::Request& req, httplib::Response& res) {
    note(req);
    res.set_header("Content-Disposition", "attachment; filename=\"kept.txt\"");
    res.set_content("from the page\n", "text/plain");
  });
  server.routes().Get("/fresh.bin", [&](const httplib::Request& req, httplib::Response& res) {
    note(req);
    res.set_content(std::string(100000, 'x'), "application/octet-stream");
  });
  server.routes().Get("/link.html", [&](const httplib::Request& req, httplib::Response& res) {
    note(req);
    res.set_content(
        "<!doctype html><a id=a href=\"/plain\" download=\"kept.txt\">get</a>"
        "<script>document.getElementById('a').click()</script>",
        "text/html");
  });
  server.routes().Get("/plain", [&](const httplib::Request& req, httplib::Response& res) {
    note(req);
    res.set_content("from the page\n", "text/plain");
  });
  server.start();
  const Json steps = {"frame:" + server.url("/attachment"), "frame:" + server.url("/fresh.bin"),
                      "frame:" + server.url("/link.html")};
  const ScopedEnv home_env("HOME", home.path().c_str());
  const ScopedEnv steps_env("ZORLA_TEST_STEPS", steps.dump().c_str());
  Child harness(HARNESS);
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  const auto settled = harness.report("settled", 60s);
  ASSERT_TRUE(settled) << "the page did not take its steps";
  EXPECT_EQ(settled->at("version"), (Json{{"ok", "0.1.7"}}));
  {
    // The frames asked: the test would see a download.
    std::lock_guard lock(mutex);
    for (const char* path : {"/attachment", "/fresh.bin", "/link.html"}) {
      EXPECT_EQ(std::count(served.begin(), served.end(), path), 1) << path;
    }
  }
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    found.push_back(std::filesystem::relative(entry.path(), home.path()).string());
  }
  EXPECT_EQ(found, std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(test::read_file(home.path() / "kept.txt"), kept);
}

// Start-up with a temporary or cache folder that can't be written: the page shows and answers
// its calls, or, where the engine can start no web process at all, the error dialog says why.
// Each case runs the harness in a private mount namespace after its script has set up
// the folders: the harness gets TMPDIR=$D/tmp, XDG_CACHE_HOME=$D/cache and XDG_RUNTIME_DIR=$D/run
// ($D the case's own folder) unless the script exports others. Without a store for the request
// filter the shell says so on standard error and goes on; the cache cases compile it in the
// runtime folder. No start leaves a file in the temporary folder (or in /tmp, where the engine
// goes when the temporary folder is unusable).
struct StartCase {
  const char* name;
  const char* script;
  bool earlier_start;   // the harness started once before, with a writable cache
  bool without_filter;  // no request filter could be had
  bool dialog = false;  // no web process can be had: the error dialog shows instead
};

void PrintTo(const StartCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr const char* WITHOUT_FILTER = "the window shell goes on without its request filter";

// Why this machine can't mount the cases' folders, or nothing when it can.
std::string mounting_unavailable(const std::filesystem::path& probe) {
  if (geteuid() != 0) return "mounting a tmpfs needs root (CI runs as root)";
  std::filesystem::create_directories(probe);
  const std::string out =
      run("unshare -m --propagation private sh -c 'mount -t tmpfs -o size=256k "
          "tmpfs \"$0\" && echo mounted' " +
          probe.string());
  return out.find("mounted") == std::string::npos ? "unshare -m and mount are refused here" : "";
}

// The arguments that run the harness in a private mount namespace after `script`.
std::vector<std::string> harness_after(const std::string& script, const std::filesystem::path& d) {
  return {"-m",
          "--propagation",
          "private",
          "sh",
          "-c",
          "set -e; D=\"$1\"; mkdir -p \"$D/tmp\" \"$D/cache\" \"$D/run\"; chmod 700 \"$D/run\"; "
          "export TMPDIR=\"$D/tmp\" XDG_CACHE_HOME=\"$D/cache\" XDG_RUNTIME_DIR=\"$D/run\"; " +
              script + "; echo \"TEMP-FILES $(ls -A \"$TMPDIR\" 2>/dev/null | wc -l) " +
              "$(ls /tmp | grep -c '^ContentRuleList-......$')\"; exec \"$0\" 2>&1",
          HARNESS,
          d.string()};
}

// The entries of the harness's temporary folder, and the engine's compiling files in /tmp, as the
// harness sees them ("TEMP-FILES <entries> <files>"); the engine's own folder of this user's,
// which every start takes again, is not counted.
std::string temp_files(pid_t harness) {
  const std::filesystem::path root = "/proc/" + std::to_string(harness) + "/root";
  std::ifstream environ("/proc/" + std::to_string(harness) + "/environ");
  std::string tmpdir;
  for (std::string entry; std::getline(environ, entry, '\0');) {
    if (entry.starts_with("TMPDIR=")) tmpdir = entry.substr(7);
  }
  std::error_code error;
  size_t entries = 0, compiling = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root / tmpdir.substr(1), error)) {
    if (!entry.path().filename().string().starts_with("zorla-launcher-engine-")) ++entries;
  }
  for (const auto& entry : std::filesystem::directory_iterator(root / "tmp", error)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("ContentRuleList-") && name.size() == 22) ++compiling;
  }
  return std::to_string(entries) + " " + std::to_string(compiling);
}

class StartTest : public testing::TestWithParam<StartCase> {};

TEST_P(StartTest, ShowsThePageOrSaysWhyNot) {
  const test::TempDir d;
  if (const std::string why = mounting_unavailable(d.path() / "probe"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (GetParam().earlier_start) {
    Child earlier("unshare", harness_after("true", d.path()));
    ASSERT_TRUE(earlier.report("version", 60s)) << "the earlier start did not show its page";
    ASSERT_FALSE(earlier.wait_line(WITHOUT_FILTER, 0s));
  }
  Child harness("unshare", harness_after(GetParam().script, d.path()));
  const auto before = harness.wait_line("TEMP-FILES ", 30s);
  ASSERT_TRUE(before) << "the case's folders were not set up";
  if (GetParam().dialog) {
    ASSERT_TRUE(eventually(
        [] { return !first_line(run("xdotool search --onlyvisible --name '^Error$'")).empty(); },
        30000ms))
        << "no error dialog appeared";
    EXPECT_EQ(temp_files(harness.pid()), *before);
    expect_error_dialog_then_abort(harness, std::string("start-") + GetParam().name);
    EXPECT_TRUE(
        harness.wait_line("error while running the ZORLA Launcher: the web engine cannot "
                          "start: no folder can take the files of its web processes: ",
                          1s))
        << "standard error lacks the reason";
    return;
  }
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  const auto version = harness.report("version", 60s);
  screenshot(std::string("start-") + GetParam().name);
  ASSERT_TRUE(version) << "the page did not answer";
  EXPECT_EQ(*version, (Json{{"ok", "0.1.7"}}));
  EXPECT_EQ(harness.wait_line(WITHOUT_FILTER, 0s).has_value(), GetParam().without_filter);
  EXPECT_EQ(temp_files(harness.pid()), *before);
  EXPECT_FALSE(harness.wait_exit(1s));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StartTest,
    testing::Values(StartCase{"TempFull",
                              "mount -t tmpfs -o size=256k tmpfs \"$D/tmp\"; "
                              "dd if=/dev/zero of=\"$D/tmp/fill\" bs=4k 2>/dev/null || true",
                              false, true},
                    StartCase{"TempReadOnly", "mount -t tmpfs -o size=256k,ro tmpfs \"$D/tmp\"",
                              false, true},
                    StartCase{"TempMissing", "export TMPDIR=\"$D/missing\"", false, true},
                    StartCase{"CacheReadOnlyMount",
                              "mount -t tmpfs -o size=256k,ro tmpfs \"$D/cache\"", false, false},
                    StartCase{"CacheFull",
                              "mount -t tmpfs -o size=256k tmpfs \"$D/cache\"; "
                              "dd if=/dev/zero of=\"$D/cache/fill\" bs=4k 2>/dev/null || true",
                              false, false},
                    // Nothing can be compiled anywhere: the temporary folder is missing too. The
                    // filter an earlier start left is not taken: no start can tell what it blocks.
                    StartCase{"CacheUnwritableWithAnEarlierFilter",
                              "mount --bind \"$D/cache\" \"$D/cache\"; "
                              "mount -o remount,bind,ro \"$D/cache\"; export TMPDIR=\"$D/missing\"",
                              true, true},
                    // The runtime folder is then the cache folder, where the engine can't write
                    // the file each web process needs: it gets a folder of its own.
                    StartCase{"CacheFullWithoutARuntimeFolder",
                              "unset XDG_RUNTIME_DIR; mount -t tmpfs -o size=256k tmpfs "
                              "\"$D/cache\"; dd if=/dev/zero of=\"$D/cache/fill\" bs=4k "
                              "2>/dev/null || true",
                              false, false},
                    StartCase{"NoFolderTakesAFile",
                              "unset XDG_RUNTIME_DIR; for f in \"$D/cache\" \"$D/tmp\" /dev/shm; "
                              "do mount -t tmpfs -o size=256k tmpfs \"$f\"; "
                              "dd if=/dev/zero of=\"$f/fill\" bs=4k 2>/dev/null || true; done",
                              false, false, true}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// A start-up failure with a display present shows its reason in an error dialog, and the process
// ends as a fatal error once the user closes it: a compiled-in setting that can't be read, and a
// cache folder that is a file, where the engine's sandbox can start no web process.
TEST(StartFailure, ShowsTheReasonInADialogThenEnds) {
  const test::TempDir d;
  const std::vector<std::pair<const char*, const char*>> cases{
      {"export ZORLA_TEST_UPDATER='{}'",
       "error while running the ZORLA Launcher: the updater has no endpoint"},
      {": > \"$D/file\"; export XDG_CACHE_HOME=\"$D/file\"",
       "error while running the ZORLA Launcher: the web engine cannot start: "}};
  for (const auto& [script, message] : cases) {
    SCOPED_TRACE(script);
    Child harness("sh", {"-c", std::string("D=\"$1\"; ") + script + "; exec \"$0\" 2>&1", HARNESS,
                         d.path().string()});
    expect_error_dialog_then_abort(harness, "start-failure");
    EXPECT_TRUE(harness.wait_line(message, 1s)) << "standard error lacks the reason";
  }
}

// The environment of a harness that finds no store for its request filter, for the scope's
// life: no temporary folder, and cache and runtime folders of its own that hold no filter.
class NoFilterStore {
 public:
  NoFilterStore() {
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
  }

 private:
  const test::TempDir folders_;
  const std::string missing_ = (folders_.path() / "missing").string();
  const std::string cache_ = (folders_.path() / "cache").string();
  const std::string runtime_ = (folders_.path() / "run").string();
  const ScopedEnv tmp_{"TMPDIR", missing_.c_str()};
  const ScopedEnv cache_env_{"XDG_CACHE_HOME", cache_.c_str()};
  const ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.c_str()};
};

// Nothing the page asks for under the command endpoint's http origin reaches a server on the
// loopback's port 80, whatever the form: a fetch, a frame, the top frame, the name in
// capitals or with a trailing dot. A frame straight from 127.0.0.1:80 does, so the server can be
// reached. It holds with the request filter and without any store for it (no temporary folder,
// fresh cache and runtime folders), where the page's policy and the navigation check alone
// refuse them.
class CommandEndpointOrigin : public testing::TestWithParam<bool> {};

TEST_P(CommandEndpointOrigin, NoRequestReachesALoopbackServerInItsName) {
  if (geteuid() != 0) GTEST_SKIP() << "port 80 can be bound only as root (CI runs as root)";
  const bool with_store = GetParam();
  std::optional<NoFilterStore> no_store;
  if (!with_store) no_store.emplace();
  httplib::Server server;
  std::mutex mutex;
  std::vector<std::string> served;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    served.push_back(req.get_header_value("Host") + req.path);
    res.set_content("<!doctype html><p>served</p>", "text/html");
  });
  if (!server.bind_to_port("127.0.0.1", 80)) GTEST_SKIP() << "port 80 on 127.0.0.1 is taken";
  std::thread listener([&] { server.listen_after_bind(); });
  // Stopped, then waited for, however the test ends.
  const std::unique_ptr<std::thread, void (*)(std::thread*)> joiner(
      &listener, [](std::thread* t) { t->join(); });
  const std::unique_ptr<httplib::Server, void (*)(httplib::Server*)> stopper(
      &server, [](httplib::Server* s) { s->stop(); });
  const Json steps = {"fetch:http://zorla-ipc.localhost/fetch",
                      "frame:http://zorla-ipc.localhost/frame",
                      "fetch:http://ZORLA-IPC.LOCALHOST:80/capitals",
                      "frame:http://zorla-ipc.localhost./dot",
                      "http://zorla-ipc.localhost/top",
                      "frame:http://127.0.0.1/control"};
  const ScopedEnv steps_env("ZORLA_TEST_STEPS", steps.dump().c_str());
  Child harness("sh", {"-c", "exec \"$0\" 2>&1", HARNESS});
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  const auto settled = harness.report("settled", 90s);
  ASSERT_TRUE(settled) << "the page did not take its steps";
  EXPECT_EQ(settled->at("href"), "zorla://localhost/index.html");
  EXPECT_EQ(harness.wait_line(WITHOUT_FILTER, 0s).has_value(), !with_store);
  // Without the filter no frame navigates to http(s) at all, so the control is refused too.
  std::lock_guard lock(mutex);
  EXPECT_EQ(served, with_store ? std::vector<std::string>{"127.0.0.1/control"}
                               : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Store, CommandEndpointOrigin, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithTheFilter" : "WithoutAnyStore";
                         });

// A redirect to a file: address, of the top frame and of a sub-frame, three times each within a
// minute, ends nothing: the page stays in the same web process and the launcher goes on. The
// page keeps to the launcher's own policy, which lets no http(s) frame in; with the request filter
// and without any store for it.
class FileRedirect : public testing::TestWithParam<bool> {};

TEST_P(FileRedirect, EndsNeitherTheWebProcessNorTheLauncher) {
  std::optional<NoFilterStore> no_store;
  if (!GetParam()) no_store.emplace();
  test::HttpServer server;
  server.routes().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  server.start();
  Json steps = Json::array();
  for (int round = 0; round < 3; ++round) {
    steps.push_back(server.url("/to-file"));
    steps.push_back("frame:" + server.url("/to-file"));
  }
  const ScopedEnv steps_env("ZORLA_TEST_STEPS", steps.dump().c_str());
  const ScopedEnv policy("ZORLA_TEST_LAUNCHER_POLICY", "1");
  Child harness(HARNESS);
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  expect_steps_taken_in_one_web_process(
      harness, std::string("file-redirect-") + (GetParam() ? "filter" : "no-store"));
  EXPECT_FALSE(harness.wait_exit(1s));
  EXPECT_FALSE(find_window().empty());
}

INSTANTIATE_TEST_SUITE_P(Store, FileRedirect, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithTheFilter" : "WithoutAnyStore";
                         });

// The shell's peak memory, as a report's "before_kib" and "after_kib" give it, grew by no more
// than `limit_kib`.
void expect_peak_memory_grew_at_most(const Json& report, long limit_kib) {
  const long before = report.at("before_kib").get<long>();
  const long after = report.at("after_kib").get<long>();
  EXPECT_GT(before, 0);
  EXPECT_LE(after - before, limit_kib) << before << " KiB before, " << after << " KiB after";
}

// The page took its last step and its calls still answer.
void expect_page_settled(Child& harness) {
  const auto settled = harness.report("settled", 30s);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->at("version"), (Json{{"ok", "0.1.7"}}));
}

// A call far past the message bound is refused without the shell's process ever holding it.
TEST(MessageBound, ACallOf256MiBIsRefusedBeforeTheShellHoldsIt) {
  const ScopedEnv env("ZORLA_TEST_STEPS", R"(["large_call"])");
  Child harness(HARNESS);
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  const auto large = harness.report("large_call", 90s);
  ASSERT_TRUE(large) << "the page did not make the call";
  EXPECT_EQ(large->at("answer"),
            (Json{{"err", "The call was refused: its message is larger than 64 KiB."}}));
  expect_peak_memory_grew_at_most(*large, 64 * 1024);
  expect_page_settled(harness);
}

// Eight calls at once, each just under the message bound, then a normal call: all are answered,
// quickly, and a call one byte past the bound still gets its refusal.
TEST(MessageBound, EightCallsJustUnderTheBoundAtOnceAreAllAnswered) {
  const ScopedEnv env("ZORLA_TEST_STEPS", R"(["parallel:65536"])");
  Child harness(HARNESS);
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  const auto parallel = harness.report("parallel", 60s);
  ASSERT_TRUE(parallel) << "the calls were not all answered";
  for (const auto& answer : parallel->at("answers")) EXPECT_EQ(answer, (Json{{"ok", "0.1.7"}}));
  EXPECT_EQ(parallel->at("normal"), (Json{{"ok", "0.1.7"}}));
  EXPECT_EQ(parallel->at("over"),
            (Json{{"err", "The call was refused: its message is larger than 64 KiB."}}));
  // The shell's thread was never held up for long: the page's answers came back within this.
  EXPECT_LT(parallel->at("ms").get<long>(), 3000) << *parallel;
  expect_page_settled(harness);
}

// Thousands of calls of 63 KiB at once: the first 64 are answered, every other one is refused in
// the bound's own words, the shell's event loop is never held up for long and its memory stays
// near where it was. Hundreds more, kept going 64 at a time, are all answered.
TEST(WaitingCalls, AFloodOfCallsIsAnsweredOrRefusedWithoutHoldingUpTheWindow) {
  constexpr int COUNT = 2000, KEPT = 600;
  const std::string steps =
      "[\"flood:" + std::to_string(COUNT) + ":" + std::to_string(KEPT) + "\"]";
  const ScopedEnv env("ZORLA_TEST_STEPS", steps.c_str());
  Child harness(HARNESS);
  ASSERT_FALSE(find_window().empty()) << "no window appeared";
  const auto flood = harness.report("flood", 120s);
  ASSERT_TRUE(flood) << "the calls were not all answered";
  const Json& tally = flood->at("tally");
  EXPECT_EQ(tally.value("ok 0.1.7", 0), 64 + KEPT) << tally;
  EXPECT_EQ(tally.value("err The call was refused: 64 calls of this page are already waiting for "
                        "their answers.",
                        0),
            COUNT - 64)
      << tally;
  EXPECT_EQ(tally.size(), 2u) << tally;
  // Measured by a timeout that ticks every 10 ms on the event loop. Here the longest gap is 20
  // to 60 ms; on a loaded machine the engine's own threads, which take each message in, now and
  // then hold its allocator from the event loop for a few hundred ms, so the bound leaves room.
  // The same flood without the bound held the loop for seconds.
  EXPECT_LT(flood->at("burst_block_ms").get<long>(), 400) << *flood;
  EXPECT_LT(flood->at("kept_block_ms").get<long>(), 400) << *flood;
  // Without the bound the burst added over 100 MiB; here a few MiB, and with AddressSanitizer,
  // which keeps freed memory aside for a while, a few tens.
#ifdef __SANITIZE_ADDRESS__
  expect_peak_memory_grew_at_most(*flood, 96 * 1024);
#else
  expect_peak_memory_grew_at_most(*flood, 32 * 1024);
#endif
  expect_page_settled(harness);
}

// A page's first script calls and registers a listener at document start: on the first load of
// each of several starts and on a reload after it, the call is answered and the listener hears
// the event emitted after the load. The engine runs the document-start scripts of the page's world
// and the bridge's in an order of its own choosing, which is fixed for a web process's life, so
// each start draws it anew.
TEST(EarlyCalls, ACallAndAListenerFromDocumentStartWorkOnEveryLoad) {
  constexpr int STARTS = 8;
  constexpr int LOADS = 2;
  const std::string script = R"js((function () {
  "use strict";
  var shell = window.__SHELL__;
  var load = Number(window.name.replace("early:", "")) || 0;
  if (!shell || load >= @LOADS@) return;
  function within(promise) {
    return Promise.race([promise, new Promise(function (resolve) {
      setTimeout(function () { resolve("no answer"); }, 2000);
    })]);
  }
  var heard = new Promise(function (resolve) {
    shell.listen("early", function (event) { resolve(event.payload); });
  });
  var answered = shell.invoke("launcher_version").then(function (v) { return {ok: v}; },
                                                       function (e) { return {err: String(e)}; });
  window.addEventListener("load", async function () {
    var answer = await within(answered);
    await shell.invoke("plugin:event|emit", {event: "early", payload: load});
    var got = await within(heard);
    await shell.invoke("report", {name: "early", value: {load: load, answer: answer, heard: got}});
    window.name = "early:" + (load + 1);
    location.reload();
  });
})();)js";
  std::string filled = script;
  filled.replace(filled.find("@LOADS@"), 7, std::to_string(LOADS));
  const ScopedEnv env("ZORLA_TEST_START_SCRIPT", filled.c_str());
  int lost = 0;
  for (int start = 0; start < STARTS; ++start) {
    Child harness(HARNESS);
    std::vector<Json> loads;
    eventually(
        [&] {
          loads.clear();
          for (const auto& line : harness.lines()) {
            if (line.starts_with(R"(REPORT {"name":"early",)")) {
              loads.push_back(Json::parse(line.substr(7)).at("value"));
            }
          }
          return loads.size() == LOADS;
        },
        30000ms);
    ASSERT_EQ(loads.size(), static_cast<size_t>(LOADS)) << "start " << start;
    for (int i = 0; i < LOADS; ++i) {
      const Json& r = loads[static_cast<size_t>(i)];
      const bool ok = r.at("answer") == Json{{"ok", "0.1.7"}} && r.at("heard") == i;
      if (!ok) ++lost;
      EXPECT_TRUE(ok) << "start " << start << ": " << r;
    }
  }
  EXPECT_EQ(lost, 0) << lost << " of " << STARTS * LOADS
                     << " loads lost their early call or listener";
}

TEST(LauncherStart, WithoutADisplayEndsAtOnceWithTheBuildError) {
  // No display means no event loop: the build fails and the program aborts with its message.
  const std::string out =
      run("env -i HOME=/nonexistent " + std::string(LAUNCHER) + " 2>&1; echo \"status $?\"");
  EXPECT_NE(out.find("error while running the ZORLA Launcher: "), std::string::npos) << out;
  EXPECT_NE(out.find("status 134"), std::string::npos) << out;  // SIGABRT
}

TEST(LauncherWindow, ShowsItsEmbeddedPageAndClosesWithZero) {
  Child launcher(LAUNCHER);
  const std::string window = find_window();
  ASSERT_FALSE(window.empty());
  const Geometry g = geometry(window);
  EXPECT_EQ(g.width, 1120);
  EXPECT_EQ(g.height, 700);
  EXPECT_NE(run("xprop -id " + window + " _NET_WM_ICON | head -1").find("128 x 128"),
            std::string::npos);
  // The page paints a dark design over its background: the window's area is no longer one
  // colour, and it is not the light of an error page.
  const std::string crop = std::to_string(g.width) + "x" + std::to_string(g.height) + "+" +
                           std::to_string(g.x) + "+" + std::to_string(g.y);
  bool painted = eventually(
      [&] {
        const std::string stats = run("import -window root -crop " + crop +
                                      " -format '%[fx:standard_deviation] %[fx:mean]' info:");
        double deviation = 0, mean = 1;
        return std::sscanf(stats.c_str(), "%lf %lf", &deviation, &mean) == 2 && deviation > 0.05 &&
               mean < 0.35;
      },
      30000ms);
  EXPECT_TRUE(painted);
  screenshot("launcher");

  // The page's own title bar: it moves the window, a double click maximises, and its maximise
  // button (the middle of the three 46 px buttons at the right end) restores.
  drag(window, 600, 22, 50, 30);
  EXPECT_TRUE(eventually([&] { return geometry(window).x == g.x + 50; })) << geometry(window).x;
  click(window, 600, 22, 2);
  EXPECT_TRUE(
      eventually([&] { return wm_state(window).find("MAXIMIZED_VERT") != std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return geometry(window).width == 1600; }));
  click(window, 1600 - 46 - 23, 22);
  EXPECT_TRUE(eventually([&] { return wm_state(window).find("MAXIMIZED") == std::string::npos; }));
  // Closed the way a user does it, through the window manager's Alt+F4; a key press that lands
  // before the window has the focus is lost, so it is sent again until the process ends.
  std::optional<int> code;
  for (int attempt = 0; attempt < 5 && !code; ++attempt) {
    run("xdotool windowactivate --sync " + window + " key --clearmodifiers alt+F4");
    code = launcher.wait_exit(3s);
  }
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zorla
