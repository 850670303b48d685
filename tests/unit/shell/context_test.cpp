/*
 * Checks the application context that build_context produces from the launcher's bundled assets.
 * It covers the single main window's geometry and look, the package metadata and the two injected
 * interface scripts. It also covers the updater plugin settings and the web assets, served with
 * their MIME types and content security policy. Each test reads the fixture's context, and two of
 * them change it; those edits stay local because gtest builds the fixture anew for every test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/deployment.hpp"
#include "launcher_assets.hpp"
#include "main/context.hpp"
#include "pack.hpp"
#include "shell/application.hpp"
#include "shell/csp.hpp"
#include "shell/updater.hpp"

namespace zorla {
namespace {

class ContextTest : public testing::Test {
 protected:
  shell::AppContext context = build_context(launcher_assets());
};

TEST_F(ContextTest, DescribesTheMainWindow) {
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& w = context.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "ZORLA Launcher");
  EXPECT_TRUE(w.create);
  // The start size is compared as one pair, so a failure prints width and height together; the
  // minimum is an optional pair and no maximum is set.
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1120, 700));
  EXPECT_EQ(w.min_size, std::make_optional(std::make_pair(900, 580)));
  EXPECT_FALSE(w.max_size);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  ASSERT_TRUE(w.background);
  EXPECT_EQ(w.background->red, 5);
  EXPECT_EQ(w.background->green, 6);
  EXPECT_EQ(w.background->blue, 10);
  EXPECT_EQ(w.background->alpha, 255);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible && w.focus);
  EXPECT_EQ(context.config.identifier, "com.zorlaworks.launcher");
  // Four icons are expected in the config.
  EXPECT_EQ(context.config.icons.size(), 4u);
}

TEST_F(ContextTest, CarriesThePackageAndTheScripts) {
  EXPECT_EQ(context.package.name, "ZORLA Launcher");
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 1u);
  EXPECT_EQ(context.package.version.patch, 7u);
  EXPECT_EQ(context.package.authors, "ZORLAWORKS");
  EXPECT_EQ(context.package.program_name, "zorla-launcher");
  // The shell's own interface, then the self-update facility's.
  ASSERT_EQ(context.interface_scripts.size(), 2u);
  EXPECT_NE(context.interface_scripts[0].find("__SHELL__"), std::string::npos);
  EXPECT_NE(context.interface_scripts[1].find("plugin:updater|"), std::string::npos);
  // 96 is the number of operations the launcher capability grants, the same list the permissions
  // test spells out name by name.
  EXPECT_EQ(context.permissions.resolved.allowed.size(), 96u);
}

TEST_F(ContextTest, UpdaterSettingsAreReadableAndInOrder) {
  const auto& updater = context.config.plugins.at("updater");
  // The exact text pins the key order: endpoints, then pubkey, then windows with its installMode,
  // each value quoted through json_string.
  EXPECT_EQ(base::to_json_text(updater),
            "{\"endpoints\":[" + base::json_string(config::LAUNCHER_UPDATE_ENDPOINT) +
                "],\"pubkey\":" + base::json_string(config::LAUNCHER_PUBLIC_KEY) +
                ",\"windows\":{\"installMode\":\"passive\"}}");
  auto settings = shell::read_updater_settings(updater);
  // On failure the error text is streamed into the assertion message.
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->install_mode, "passive");
}

TEST_F(ContextTest, TheBuildChecksTheUpdaterSettingsOnlyWhenItIsRegistered) {
  shell::Builder builder;
  // Before register_updater the updater settings are not looked at, so initialisation succeeds.
  EXPECT_TRUE(builder.init_facilities(context));
  builder.register_updater();
  EXPECT_TRUE(builder.init_facilities(context));
  // Registering adds the updater operation group; nothing here registers a tray, so that group
  // stays absent.
  EXPECT_TRUE(builder.operation_groups().contains("updater"));
  EXPECT_FALSE(builder.operation_groups().contains("tray"));
  // Swapping the endpoint list for a plain http address makes the registered updater's check fail
  // with the message below.
  context.config.plugins["updater"]["endpoints"] = {"http://zorla.example/launcher/latest.json"};
  auto failed = builder.init_facilities(context);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the updater endpoint must use https");
  // With the updater registered, having no updater settings at all is also a failure.
  context.config.plugins.erase("updater");
  EXPECT_FALSE(builder.init_facilities(context));
}

TEST_F(ContextTest, PolicySentWithThePageAllowsExactlyItsScript) {
  const std::string app_js = tools::read_file(std::string(WEB_DIR) + "/app.js");
  auto served = context.assets.lookup("/app.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(*served, app_js);
  // The callback receives the script hashes that serve_asset collects for the page and turns them
  // into the header text through policy_text.
  auto page = shell::serve_asset(context.assets, "/index.html", [&](const auto& hashes) {
    return shell::policy_text(context.config.policy, hashes);
  });
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  const std::string endpoint = "zorla-ipc: http://zorla-ipc.localhost";
  // Only the hash of app.js is added to script-src beside 'self', and the IPC endpoint appears in
  // both default-src and connect-src.
  EXPECT_EQ(page->policy, "default-src 'self' " + endpoint +
                              "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                              "font-src 'self'; script-src 'self' " +
                              tools::policy_hash(app_js) + "; connect-src " + endpoint);
}

TEST_F(ContextTest, ServesThePageFilesWithTheirTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {{"/index.html", "text/html"},
                        {"/app.css", "text/css"},
                        {"/app.js", "text/javascript"},
                        {"/assets/zorla-logo-dark.svg", "image/svg+xml"},
                        {"/assets/vexil-terminal.png", "image/png"},
                        {"/assets/vexil-terminal-banner.jpg", "image/jpeg"},
                        {"/assets/fonts/inter-latin-wght-normal.woff2", "application/font-woff"}};
  for (const auto& c : cases) {
    // The policy callback returns empty text, so the check below only asks whether a policy was
    // attached, which only the HTML page gets; the woff2 font maps to application/font-woff.
    auto served = shell::serve_asset(context.assets, c.path, [](const auto&) { return ""; });
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->mime, c.type) << c.path;
    EXPECT_EQ(served->policy.has_value(), std::string_view(c.type) == "text/html") << c.path;
    EXPECT_EQ(served->body, tools::read_file(std::string(WEB_DIR) + c.path)) << c.path;
  }
}

}  // namespace
}  // namespace zorla
