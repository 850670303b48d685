/*
 * Checks the built-in permission groups and how capabilities resolve into a table of allowed and
 * denied operations. launcher_table parses the launcher's capability JSON and resolves it against
 * the built-in groups. The tests then inspect the table's entries and ask has_access whether a
 * call origin may run an operation; the origin is given as a local flag, URL, window and webview.
 * Further tests build capabilities by hand to show denials, remote URL patterns, unknown
 * permission names and the glob matcher.
 */
#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "shell/permissions.hpp"

namespace zorla::shell {
namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return from the enclosing function
// and so only work in functions returning void.
ResolvedPermissions launcher_table() {
  auto capability = parse_capability(base::Json::parse(config::CAPABILITY));
  EXPECT_TRUE(capability);
  auto resolved = resolve_permissions(builtin_permission_groups(), {*capability});
  EXPECT_TRUE(resolved) << resolved.error();
  return *resolved;
}

// Walks the groups in map order alongside the table below, checking how many permissions each
// group has and how many its default set names.
TEST(Permissions, GroupsHaveTheirCommandsAndDefaults) {
  const auto groups = builtin_permission_groups();
  struct Expect {
    const char* group;
    size_t permissions;
    size_t defaults;
  };
  // The permission counts add up to 338: 32 + 8 + 10 + 44 + 16 + 2 + 24 + 36 + 158 + 8, with core
  // holding only a default set.
  const Expect expected[] = {
      {"core", 0, 9},           {"core:app", 32, 8},   {"core:event", 8, 4},
      {"core:image", 10, 5},    {"core:menu", 44, 22}, {"core:path", 16, 8},
      {"core:resources", 2, 1}, {"core:tray", 24, 12}, {"core:webview", 36, 4},
      {"core:window", 158, 28}, {"updater", 8, 4}};
  // The group count must match first, since the loop below advances the map iterator once per
  // expected entry without checking for the end.
  ASSERT_EQ(groups.size(), std::size(expected));
  size_t total = 0;
  auto it = groups.begin();
  for (const auto& e : expected) {
    ASSERT_EQ(it->first, e.group);  // byte order of the identifiers
    EXPECT_EQ(it->second.permissions.size(), e.permissions) << e.group;
    EXPECT_EQ(it->second.default_set.members.size(), e.defaults) << e.group;
    EXPECT_EQ(it->second.default_set.identifier, "default");
    for (const auto& [id, permission] : it->second.permissions) {
      // Each permission allows or denies exactly one command, named after it.
      EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u) << id;
      // The single command is taken from whichever of the two lists is not empty.
      const std::string& command =
          permission.allow.empty() ? permission.deny[0] : permission.allow[0];
      // Underscores become hyphens, so toggle_maximize gives the identifier allow-toggle-maximize,
      // as the check after the loop confirms.
      std::string suffix = command;
      for (char& c : suffix) c = c == '_' ? '-' : c;
      EXPECT_EQ(id, (permission.allow.empty() ? "deny-" : "allow-") + suffix);
    }
    total += it->second.permissions.size();
    ++it;
  }
  EXPECT_EQ(total, 338u);
  EXPECT_EQ(groups.at("core:window").permissions.at("allow-toggle-maximize").allow,
            std::vector<std::string>{"toggle_maximize"});
}

// Resolves the launcher capability and compares every allowed operation, in the table's iteration
// order, with this sorted list of plugin:group|command names.
TEST(Permissions, TheCapabilityResolvesToExactlyTheAllowedOperations) {
  const std::vector<std::string> expected = {"plugin:app|bundle_type",
                                             "plugin:app|identifier",
                                             "plugin:app|name",
                                             "plugin:app|register_listener",
                                             "plugin:app|remove_listener",
                                             "plugin:app|shell_version",
                                             "plugin:app|supports_multiple_windows",
                                             "plugin:app|version",
                                             "plugin:event|emit",
                                             "plugin:event|emit_to",
                                             "plugin:event|listen",
                                             "plugin:event|unlisten",
                                             "plugin:image|from_bytes",
                                             "plugin:image|from_path",
                                             "plugin:image|new",
                                             "plugin:image|rgba",
                                             "plugin:image|size",
                                             "plugin:menu|append",
                                             "plugin:menu|create_default",
                                             "plugin:menu|get",
                                             "plugin:menu|insert",
                                             "plugin:menu|is_checked",
                                             "plugin:menu|is_enabled",
                                             "plugin:menu|items",
                                             "plugin:menu|new",
                                             "plugin:menu|popup",
                                             "plugin:menu|prepend",
                                             "plugin:menu|remove",
                                             "plugin:menu|remove_at",
                                             "plugin:menu|set_accelerator",
                                             "plugin:menu|set_as_app_menu",
                                             "plugin:menu|set_as_help_menu_for_nsapp",
                                             "plugin:menu|set_as_window_menu",
                                             "plugin:menu|set_as_windows_menu_for_nsapp",
                                             "plugin:menu|set_checked",
                                             "plugin:menu|set_enabled",
                                             "plugin:menu|set_icon",
                                             "plugin:menu|set_text",
                                             "plugin:menu|text",
                                             "plugin:path|basename",
                                             "plugin:path|dirname",
                                             "plugin:path|extname",
                                             "plugin:path|is_absolute",
                                             "plugin:path|join",
                                             "plugin:path|normalize",
                                             "plugin:path|resolve",
                                             "plugin:path|resolve_directory",
                                             "plugin:resources|close",
                                             "plugin:tray|get_by_id",
                                             "plugin:tray|new",
                                             "plugin:tray|remove_by_id",
                                             "plugin:tray|set_icon",
                                             "plugin:tray|set_icon_as_template",
                                             "plugin:tray|set_icon_with_as_template",
                                             "plugin:tray|set_menu",
                                             "plugin:tray|set_show_menu_on_left_click",
                                             "plugin:tray|set_temp_dir_path",
                                             "plugin:tray|set_title",
                                             "plugin:tray|set_tooltip",
                                             "plugin:tray|set_visible",
                                             "plugin:webview|get_all_webviews",
                                             "plugin:webview|internal_toggle_devtools",
                                             "plugin:webview|webview_position",
                                             "plugin:webview|webview_size",
                                             "plugin:window|activity_name",
                                             "plugin:window|available_monitors",
                                             "plugin:window|close",
                                             "plugin:window|current_monitor",
                                             "plugin:window|cursor_position",
                                             "plugin:window|get_all_windows",
                                             "plugin:window|inner_position",
                                             "plugin:window|inner_size",
                                             "plugin:window|internal_toggle_maximize",
                                             "plugin:window|is_always_on_top",
                                             "plugin:window|is_closable",
                                             "plugin:window|is_decorated",
                                             "plugin:window|is_enabled",
                                             "plugin:window|is_focused",
                                             "plugin:window|is_fullscreen",
                                             "plugin:window|is_maximizable",
                                             "plugin:window|is_maximized",
                                             "plugin:window|is_minimizable",
                                             "plugin:window|is_minimized",
                                             "plugin:window|is_resizable",
                                             "plugin:window|is_visible",
                                             "plugin:window|minimize",
                                             "plugin:window|monitor_from_point",
                                             "plugin:window|outer_position",
                                             "plugin:window|outer_size",
                                             "plugin:window|primary_monitor",
                                             "plugin:window|scale_factor",
                                             "plugin:window|scene_identifier",
                                             "plugin:window|start_dragging",
                                             "plugin:window|theme",
                                             "plugin:window|title",
                                             "plugin:window|toggle_maximize"};
  // Guards the hand-written list against a dropped or doubled line; the same count appears in the
  // context test.
  ASSERT_EQ(expected.size(), 96u);
  const auto table = launcher_table();
  std::vector<std::string> names;
  // Each operation has exactly one grant, limited to local pages in the main window and naming no
  // webviews.
  for (const auto& [name, grants] : table.allowed) {
    names.push_back(name);
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_TRUE(grants[0].local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
  }
  EXPECT_EQ(names, expected);
  // The launcher capability denies nothing.
  EXPECT_TRUE(table.denied.empty());
}

// Access needs three things: the operation is in the table, the calling window is one the grant
// names, and the origin kind fits the grant.
TEST(Permissions, AccessNeedsTheWindowAndTheOrigin) {
  const auto table = launcher_table();
  // Fields in order: local origin, page URL, window label, webview label.
  const CallOrigin page{true, "zorla://localhost/index.html", "main", "main"};
  EXPECT_TRUE(has_access(table, "plugin:window|minimize", page));
  // maximize is not granted, only toggle_maximize and internal_toggle_maximize; no updater
  // operation and no bare name like catalog is in the table either.
  EXPECT_FALSE(has_access(table, "plugin:window|maximize", page));
  EXPECT_FALSE(has_access(table, "plugin:updater|check", page));
  EXPECT_FALSE(has_access(table, "catalog", page));
  CallOrigin other = page;
  other.window = other.webview = "other";
  // The same call from a window labelled other is refused because the grant names only main.
  EXPECT_FALSE(has_access(table, "plugin:window|minimize", other));
  CallOrigin remote = page;
  remote.local = false;
  remote.url = "https://remote.example/";
  // A remote URL is refused because the launcher grant covers local pages only.
  EXPECT_FALSE(has_access(table, "plugin:window|minimize", remote));
}

TEST(Permissions, DeniedGrantsWinAndRemoteGrantsMatchTheirUrl) {
  PermissionGroups groups = builtin_permission_groups();
  Capability remote{"remote",
                    "",
                    {"main"},
                    {},
                    false,
                    {"https://*.example/*"},
                    {"core:event:default", "core:event:deny-emit"}};
  auto table = resolve_permissions(groups, {remote});
  ASSERT_TRUE(table);
  const CallOrigin from_example{false, "https://app.example/page", "main", "main"};
  // listen comes from the default set; emit is refused because deny-emit names it.
  EXPECT_TRUE(has_access(*table, "plugin:event|listen", from_example));
  EXPECT_FALSE(has_access(*table, "plugin:event|emit", from_example));
  // app.other does not match the URL pattern, and a local origin is refused by a capability that
  // is not local.
  EXPECT_FALSE(
      has_access(*table, "plugin:event|listen", {false, "https://app.other/page", "main", "main"}));
  EXPECT_FALSE(
      has_access(*table, "plugin:event|listen", {true, "zorla://localhost/", "main", "main"}));
  // A denial counts for every caller of its context, also for a window it does not name.
  const Capability main_window{"main", "", {"main"}, {}, true, {}, {"core:event:default"}};
  const Capability other_window{"other", "", {"other"}, {}, true, {}, {"core:event:deny-emit"}};
  const CallOrigin local_main{true, "zorla://localhost/index.html", "main", "main"};
  // listen from main_window's default set still passes while emit does not.
  auto split = resolve_permissions(groups, {main_window, other_window});
  ASSERT_TRUE(split);
  EXPECT_FALSE(has_access(*split, "plugin:event|emit", local_main));
  EXPECT_TRUE(has_access(*split, "plugin:event|listen", local_main));
  // Resolution fails for a permission name that is not known, whether the group is unknown
  // (core:nope) or the group exists but has no such entry (allow-x in core:window).
  EXPECT_FALSE(resolve_permissions(groups, {{"bad", "", {"main"}, {}, true, {}, {"core:nope"}}}));
  EXPECT_FALSE(
      resolve_permissions(groups, {{"bad", "", {"main"}, {}, true, {}, {"core:window:allow-x"}}}));
}

// A star matches any run of characters, even none, a question mark matches exactly one, and the
// whole name must match. So *a*n fails on xxaxxnx because it ends in x, and main fails on both
// main2 and mai.
TEST(Permissions, GlobPatterns) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_FALSE(glob_match("main", "mai"));
  EXPECT_TRUE(glob_match("m*", "main"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("m?in", "main"));
  EXPECT_TRUE(glob_match("*a*n", "xxaxxn"));
  EXPECT_FALSE(glob_match("*a*n", "xxaxxnx"));
}

}  // namespace
}  // namespace zorla::shell
