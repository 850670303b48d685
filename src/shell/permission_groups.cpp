// The shell's own permission groups: every command of a group has an allow- and a deny-
// permission, and each group has a default set.
#include <initializer_list>

#include "shell/permissions.hpp"

namespace zorla::shell {

namespace {

// One row of the table below: `id` becomes the group's key, each name in `commands` yields an
// allow- and a deny- permission, and each name in `defaults` adds that command's allow- permission
// to the group's default set.
struct GroupData {
  const char* id;
  std::initializer_list<const char*> commands;
  std::initializer_list<const char*> defaults;  // commands whose allow- permission is a member
};

// Derives the identifier form of a command by turning every underscore into a hyphen, so
// "set_always_on_top" gives "set-always-on-top". Only identifiers use this form; the Permission's
// command lists keep the underscored name, which is what operation_name later puts into the
// operation.
std::string permission_suffix(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// clang-format off
const GroupData GROUPS[] = {
    {"core:app",
     {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows", "show", "hide", "default_window_icon",
      "set_theme", "data_store_ids", "remove_data_store", "set_dock_visibility", "restart"},
     {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"}},
    {"core:event",
     {"listen", "unlisten", "emit", "emit_to"},
     {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"new", "from_bytes", "from_path", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
      "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
      "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
      "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
      "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"core:path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"}},
    {"core:webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
      "create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
      "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom",
      "set_webview_background_color", "set_webview_auto_resize", "clear_all_browsing_data",
      "reparent", "print"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
      "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
      "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
      "is_enabled", "title", "current_monitor", "primary_monitor", "monitor_from_point",
      "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name",
      "scene_identifier", "internal_toggle_maximize",
      "minimize", "toggle_maximize", "close", "start_dragging",
      "create", "destroy", "show", "hide", "maximize", "unmaximize", "unminimize", "center",
      "request_user_attention", "set_resizable", "set_maximizable", "set_minimizable",
      "set_closable", "set_title", "set_decorations", "set_shadow", "set_effects",
      "set_always_on_top", "set_always_on_bottom", "set_content_protected", "set_size",
      "set_min_size", "set_max_size", "set_size_constraints", "set_position", "set_fullscreen",
      "set_simple_fullscreen", "set_focus", "set_focusable", "set_enabled", "set_skip_taskbar",
      "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position",
      "set_ignore_cursor_events", "start_resize_dragging", "set_progress_bar", "set_icon",
      "set_badge_count", "set_badge_label", "set_overlay_icon", "set_title_bar_style",
      "set_theme", "set_visible_on_all_workspaces", "set_background_color", "set_opacity"},
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
      "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
      "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
      "is_enabled", "title", "current_monitor", "primary_monitor", "monitor_from_point",
      "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name",
      "scene_identifier", "internal_toggle_maximize"}},
    {"updater",
     {"check", "download", "install", "download_and_install"},
     {"check", "download", "install", "download_and_install"}},
};
// clang-format on

// The order in which `core:default` names the built-in groups' sets.
const char* const CORE_DEFAULT_MEMBERS[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

}  // namespace

// Builds one group per GROUPS row, plus `core`, which has no permissions of its own and whose
// default set only names other groups' default sets. Those members contain a colon, so
// resolve_permissions expands them as full references rather than as identifiers inside `core`.
// `updater` is not among them, so "core:default" grants none of its operations.
PermissionGroups builtin_permission_groups() {
  PermissionGroups groups;
  // operator[] creates the entry with an empty permissions map, so a reference such as
  // "core:allow-x" fails as an unknown permission.
  PermissionGroup& core = groups["core"];
  core.default_set.identifier = "default";
  // Their order here is the order in which resolve_permissions appends the expanded grants.
  core.default_set.members.assign(std::begin(CORE_DEFAULT_MEMBERS), std::end(CORE_DEFAULT_MEMBERS));
  for (const auto& data : GROUPS) {
    PermissionGroup& group = groups[data.id];
    group.default_set.identifier = "default";
    // Each command gets exactly one pair: for "minimize" in core:window that is "allow-minimize",
    // which allows the command, and "deny-minimize", which denies it.
    for (const char* command : data.commands) {
      const std::string suffix = permission_suffix(command);
      // The fields are, in order, the identifier, the commands allowed and the commands denied;
      // the identifier is kept both as the map key and inside the Permission.
      group.permissions["allow-" + suffix] = {"allow-" + suffix, {command}, {}};
      group.permissions["deny-" + suffix] = {"deny-" + suffix, {}, {command}};
    }
    // Defaults only add allow- permissions, never deny- ones. They hold bare names, which
    // expansion prefixes with the group id. So "core:webview:default" yields just the four
    // allowances listed, and creating a web view still needs an explicit
    // "core:webview:allow-create-webview".
    for (const char* command : data.defaults) {
      group.default_set.members.push_back("allow-" + permission_suffix(command));
    }
  }
  // The map is ordered by key, so "core" sorts before "core:app" whatever the order of GROUPS.
  return groups;
}

}  // namespace zorla::shell
