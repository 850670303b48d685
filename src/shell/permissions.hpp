// Page permissions: the shell's permission groups, the application's capabilities, the table
// they resolve into, and the check every call of a shell operation goes through.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zorla::shell {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // permission identifiers, or "group:default" in `core`
};

struct PermissionGroup {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // by identifier, in byte order
};

// Group identifier ("core:window", "updater") to group, in byte order.
using PermissionGroups = std::map<std::string, PermissionGroup>;

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;   // label glob patterns
  std::vector<std::string> webviews;  // label glob patterns
  bool local = true;
  std::vector<std::string> remote_urls;  // URL glob patterns
  std::vector<std::string> permissions;  // "group:permission" or "group:default"
};

struct Grant {
  bool local = true;
  std::string remote_url;  // the URL pattern of a remote grant
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

// Operation name ("plugin:window|minimize") to its grants, in byte order.
using GrantMap = std::map<std::string, std::vector<Grant>, std::less<>>;

struct ResolvedPermissions {
  GrantMap allowed;
  GrantMap denied;
};

struct PermissionTables {
  PermissionGroups groups;
  std::vector<Capability> capabilities;
  ResolvedPermissions resolved;
};

// Who makes a call: the page's origin and the calling window and web view.
struct CallOrigin {
  bool local = false;
  std::string url;
  std::string window;
  std::string webview;
};

// The groups of the shell's own operations and of its self-update facility.
PermissionGroups builtin_permission_groups();

// Reads a capability from its JSON declaration.
std::expected<Capability, std::string> parse_capability(const base::Json& json);

// Expands the capabilities' references into grants; an unknown group or permission is an error.
std::expected<ResolvedPermissions, std::string> resolve_permissions(
    const PermissionGroups& groups, const std::vector<Capability>& capabilities);

// "plugin:" + the group without a leading "core:" + "|" + the command.
std::string operation_name(std::string_view group, std::string_view command);

// True when a grant of the allowed table under `operation` matches the call's context and
// labels, and no grant of the denied table matches its context.
bool has_access(const ResolvedPermissions& table, std::string_view operation,
                const CallOrigin& origin);

// Glob match with "*" (any run) and "?" (any one character).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zorla::shell
