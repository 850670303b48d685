/*
 * Turns capability declarations into allow and deny tables, then answers whether a given caller
 * may run an operation. parse_capability reads one capability from JSON. resolve_permissions
 * expands each permission reference, going through default sets where they are named, into Grants
 * filed under names built by operation_name. has_access checks those tables on each call, denials
 * before allowances, and glob_match does every pattern comparison for both URLs and labels.
 */
#include "shell/permissions.hpp"

#include <algorithm>

namespace zorla::shell {

namespace {

// A missing key, a non-array value and non-string items are all skipped rather than reported, so
// such a field parses as an empty or shorter list.
std::vector<std::string> string_list(const base::Json& json, const char* key) {
  std::vector<std::string> out;
  if (auto it = json.find(key); it != json.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
  }
  return out;
}

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, text); });
}

// A local grant matches any local caller whatever its URL; a remote grant matches only remote
// callers whose URL fits its pattern.
bool context_matches(const Grant& grant, const CallOrigin& origin) {
  if (grant.local != origin.local) return false;
  return grant.local || glob_match(grant.remote_url, origin.url);
}

// Either list may admit the caller; with both lists empty nothing matches, so allowances from such
// a capability never apply.
bool labels_match(const Grant& grant, const CallOrigin& origin) {
  return any_match(grant.webviews, origin.webview) || any_match(grant.windows, origin.window);
}

template <typename Match>
bool any_grant_matches(const GrantMap& map, std::string_view operation, Match match) {
  // An operation absent from the map matches nothing; the transparent comparator lets find take
  // the string_view directly.
  auto it = map.find(operation);
  if (it == map.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), match);
}

// "core:window:allow-minimize" -> {"core:window", "allow-minimize"}.
std::pair<std::string_view, std::string_view> split_reference(std::string_view reference) {
  // Splits at the last colon, so "core:window:default" gives {"core:window", "default"}; a
  // reference without a colon, such as "updater", names that group's default set.
  const size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {reference, "default"};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

}  // namespace

std::expected<Capability, std::string> parse_capability(const base::Json& json) {
  if (!json.is_object()) return std::unexpected("a capability must be an object");
  Capability out;
  out.identifier = json.value("identifier", "");
  out.description = json.value("description", "");
  out.windows = string_list(json, "windows");
  out.webviews = string_list(json, "webviews");
  out.local = json.value("local", true);
  out.remote_urls = string_list(json, "remote_urls");
  out.permissions = string_list(json, "permissions");
  if (out.identifier.empty()) return std::unexpected("a capability needs an identifier");
  return out;
}

std::expected<ResolvedPermissions, std::string> resolve_permissions(
    const PermissionGroups& groups, const std::vector<Capability>& capabilities) {
  ResolvedPermissions out;
  for (const auto& capability : capabilities) {
    auto add_grants = [&](const std::string& group, const Permission& permission) {
      auto add = [&](GrantMap& map, const std::vector<std::string>& commands) {
        for (const auto& command : commands) {
          auto make = [&](bool local, std::string url) {
            return Grant{local, std::move(url), capability.windows, capability.webviews};
          };
          // operator[] creates the entry even when no grant follows, leaving an empty list that
          // matches no caller. Otherwise each command gets one local Grant if the capability is
          // local, plus one per remote URL pattern.
          auto& grants = map[operation_name(group, command)];
          if (capability.local) grants.push_back(make(true, {}));
          for (const auto& url : capability.remote_urls) grants.push_back(make(false, url));
        }
      };
      add(out.allowed, permission.allow);
      add(out.denied, permission.deny);
    };
    // Sets expand to their members; a member of a set in `core` names another group's set.
    auto expand = [&](auto&& self, std::string_view reference) -> std::expected<void, std::string> {
      auto [group_id, name] = split_reference(reference);
      auto group = groups.find(std::string(group_id));
      if (group == groups.end()) {
        return std::unexpected("unknown permission group " + std::string(group_id));
      }
      // A member containing a colon is a full reference; any other is prefixed with this group's
      // id, so "allow-close" in core:window becomes "core:window:allow-close". Repeated references
      // append their grants again.
      if (name == "default") {
        for (const auto& member : group->second.default_set.members) {
          const bool is_set = member.find(':') != std::string::npos;
          auto expanded = self(self, is_set ? member : std::string(group_id) + ":" + member);
          if (!expanded) return expanded;
        }
        return {};
      }
      auto permission = group->second.permissions.find(std::string(name));
      if (permission == group->second.permissions.end()) {
        return std::unexpected("unknown permission " + std::string(reference));
      }
      add_grants(group->first, permission->second);
      return {};
    };
    for (const auto& reference : capability.permissions) {
      // The first unknown group or permission ends the whole resolution, and the grants built so
      // far are discarded.
      if (auto expanded = expand(expand, reference); !expanded) {
        return std::unexpected(expanded.error());
      }
    }
  }
  return out;
}

std::string operation_name(std::string_view group, std::string_view command) {
  // Only a leading "core:" is dropped: ("core:window", "minimize") gives "plugin:window|minimize",
  // and ("updater", "check") gives "plugin:updater|check".
  if (group.starts_with("core:")) group.remove_prefix(5);
  std::string out = "plugin:";
  out += group;
  out += '|';
  out += command;
  return out;
}

bool has_access(const ResolvedPermissions& table, std::string_view operation,
                const CallOrigin& origin) {
  // A denial holds for its whole context, whichever window or web view calls; an allowance
  // needs the caller's labels as well.
  if (any_grant_matches(table.denied, operation,
                        [&](const Grant& g) { return context_matches(g, origin); })) {
    return false;
  }
  return any_grant_matches(table.allowed, operation, [&](const Grant& g) {
    return context_matches(g, origin) && labels_match(g, origin);
  });
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point for the last "*".
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  // For example, "a*c" against "abbc": 'a' matches, the star records resume 1, and each mismatch
  // against 'c' moves resume on until the 'c' at index 3 matches and both ends are reached.
  // Matching is byte-wise and case-sensitive.
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars have been skipped, so "ab*" matches "ab", and an empty pattern matches only
  // empty text.
  return p == pattern.size();
}

}  // namespace zorla::shell
