/*
 * Looks through three Uninstall registry keys, in order, for the first entry whose DisplayName
 * matches and whose DisplayIcon names an existing ".exe". find_installed walks each key's subkeys
 * by index, passing over names with broken UTF-16 and entries that won't open. read_entry reads
 * each entry's values through read_text, which turns string-typed registry data into UTF-8, and
 * through read_cleaned, which also trims spaces and quotes.
 */
#include "commands/installed.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "platform/system.hpp"

namespace zorla::commands {

namespace {

using platform::RegRoot;
using platform::RegType;

struct UninstallKey {
  RegRoot root;
  std::u16string_view path;
};

constexpr std::array<UninstallKey, 3> UNINSTALL_KEYS = {{
    {RegRoot::current_user, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegRoot::local_machine, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegRoot::local_machine,
     u"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};

constexpr uint32_t NAME_CAPACITY = 2048;
constexpr uint32_t MAX_ERRORS_IN_A_ROW = 4096;

// True for a high surrogate not directly followed by a low one, or for a low surrogate on its own:
// {0xD800, 0x0041} is true, while {0xD800, 0xDC00} is a pair that the ++i steps over, so it is
// false.
bool has_unpaired_surrogate(std::u16string_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return true;
  }
  return false;
}

// A value as text when it is REG_SZ, REG_EXPAND_SZ (unexpanded) or REG_MULTI_SZ (joined with
// line feeds); anything else is absent.
std::optional<std::string> read_text(const platform::RegistryKey& key, std::u16string_view name) {
  auto value = key.query_value(name);
  if (!value) return std::nullopt;
  if (value->type != RegType::sz && value->type != RegType::expand_sz &&
      value->type != RegType::multi_sz) {
    return std::nullopt;
  }
  std::u16string units;
  // Registry string data is read as little-endian UTF-16: the bytes 0x41, 0x00 give u'A'. A
  // trailing odd byte is dropped because the loop needs i + 1 inside the data.
  units.reserve(value->data.size() / 2);
  for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  // The trailing NULs are already gone, so only the separators remain: "a\0b\0\0" becomes "a\nb".
  if (value->type == RegType::multi_sz) {
    for (auto& u : units) {
      if (u == u'\0') u = u'\n';
    }
  }
  return base::utf16_to_utf8_lossy(units);
}

// An absent or non-text value reads as the empty string, which callers treat as "not given".
std::string read_cleaned(const platform::RegistryKey& key, std::u16string_view name) {
  auto text = read_text(key, name);
  return text ? clean_reg_string(std::move(*text)) : std::string();
}

// Cuts an icon index (",0", ",-101") off a DisplayIcon; a comma followed by a folder separator
// belongs to a folder name and stays.
std::string cut_icon_index(std::string candidate) {
  // Only the last comma counts. "C:\App\app.exe,0" loses ",0", while "C:\a,b\app.exe" keeps its
  // comma because a separator follows it.
  const auto comma = candidate.rfind(',');
  if (comma == std::string::npos) return candidate;
  const bool in_folder_name = std::any_of(candidate.begin() + static_cast<std::ptrdiff_t>(comma),
                                          candidate.end(), platform::is_folder_separator);
  if (!in_folder_name) candidate.resize(comma);
  return candidate;
}

bool is_existing_exe(const std::string& candidate) {
  // The suffix test ignores case, so "APP.EXE" passes. The path checked on disk is the original
  // text, not the lowered copy.
  const std::string lower = base::unicode_lower(candidate);
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".exe") != 0) return false;
  return platform::path_exists(platform::utf8_path(candidate));
}

std::optional<InstalledApp> read_entry(const platform::RegistryKey& entry,
                                       std::string_view display_name) {
  auto name = read_text(entry, u"DisplayName");
  // The comparison is exact, with no trimming or case folding: "Zorla " does not match "Zorla".
  if (!name || *name != display_name) return std::nullopt;
  std::string location = read_cleaned(entry, u"InstallLocation");
  std::string exe = cut_icon_index(read_cleaned(entry, u"DisplayIcon"));
  if (!is_existing_exe(exe)) return std::nullopt;
  return InstalledApp{
      .version = read_text(entry, u"DisplayVersion").value_or(""),
      .exe = std::move(exe),
      .uninstall = read_cleaned(entry, u"UninstallString"),
      .location = std::move(location),
  };
}

}  // namespace

std::optional<InstalledApp> find_installed(const platform::Registry& registry,
                                           std::string_view display_name) {
  // Keys that fail to open are passed over, and an entry found under an earlier key wins over any
  // under a later one.
  for (const auto& [root, path] : UNINSTALL_KEYS) {
    auto key = registry.open(root, path);
    if (!key) continue;
    // A key deleted while we enumerate it answers an error at every index and never "no more
    // items"; a long run of errors ends the walk instead of four billion calls.
    uint32_t errors_in_a_row = 0;
    for (uint32_t index = 0; errors_in_a_row < MAX_ERRORS_IN_A_ROW; ++index) {
      auto result = key->enum_subkey(index, NAME_CAPACITY);
      if (result.status == platform::REG_ERROR_NO_MORE_ITEMS) break;
      if (result.status != platform::REG_OK) {
        ++errors_in_a_row;
        continue;
      }
      errors_in_a_row = 0;
      // Subkey names with unpaired surrogates are passed over before open_subkey is called on
      // them.
      if (has_unpaired_surrogate(result.name)) continue;
      auto entry = key->open_subkey(result.name);
      if (!entry) continue;
      if (auto found = read_entry(*entry, display_name)) return found;
    }
  }
  return std::nullopt;
}

// Spaces are trimmed first and quotes second, so `  "C:\App"  ` becomes C:\App. Runs of quotes go
// as well: `""x""` becomes x. Spaces inside the quotes stay, so `" x "` becomes ` x `.
std::string clean_reg_string(std::string text) {
  std::string_view view = base::trim_unicode_space(text);
  while (!view.empty() && view.front() == '"') view.remove_prefix(1);
  while (!view.empty() && view.back() == '"') view.remove_suffix(1);
  return std::string(view);
}

}  // namespace zorla::commands
