/*
 * Checks find_installed and clean_reg_string against an in-memory registry and real files in a
 * temporary folder. Each test builds Uninstall entries through the fixture's entry helper, which
 * writes the sought display name and an icon value, then calls find, which always searches for
 * that same name. Tests that loop over cases replace the whole registry first, so an entry from
 * one case can never satisfy the next. A hit needs the icon value to reduce to the path of a file
 * that exists; the other values only fill in fields.
 */
#include <gtest/gtest.h>

#include "commands/installed.hpp"
#include "platform/memory_registry.hpp"
#include "support/support.hpp"

namespace zorla::commands {
namespace {

using platform::MemoryRegistry;
using platform::RegRoot;
using platform::RegType;

constexpr std::u16string_view UNINSTALL = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::u16string_view WOW_UNINSTALL =
    u"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view NAME = "TUMBLOX Vexil Terminal";

// Widens each byte to one UTF-16 unit, so only ASCII text converts faithfully.
std::u16string u16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

class FindInstalledTest : public testing::Test {
 protected:
  test::TempDir dir;
  MemoryRegistry registry;

  // An existing program file under the test folder, as a registry text.
  std::string program(std::string_view relative) {
    // Writes a small shell script so the path really exists on disk, and returns its full path as
    // text.
    return dir.write(std::string(relative), "#!/bin/sh\n", true).string();
  }

  MemoryRegistry::Node& entry(std::u16string_view subkey, std::string_view icon,
                              RegRoot root = RegRoot::current_user,
                              std::u16string_view key = UNINSTALL) {
    // key() and child() create missing levels as needed, so repeated calls with new subkeys add
    // siblings under the same Uninstall key.
    auto& node = registry.key(root, key).child(subkey);
    node.set_string(u"DisplayName", u16(NAME));
    node.set_string(u"DisplayIcon", u16(icon));
    return node;
  }

  std::optional<InstalledApp> find() { return find_installed(registry, NAME); }
};

TEST_F(FindInstalledTest, IconIndexAndQuotesAreCutFromTheProgramPath) {
  const auto exe = program("Apps/App/app.exe");
  const auto comma_dir = program("A,B/app.exe");
  const auto upper = program("Apps/Up/APP.EXE");
  struct Case {
    std::string icon;
    std::optional<std::string> exe;
  };
  // Each case is a raw icon value and the path expected back, or nullopt when nothing should be
  // found. A trailing icon index such as ,0 or ,-101 is cut, as are outer blanks and a quote pair,
  // but a comma inside a folder name stays.
  const Case cases[] = {
      {exe + ",0", exe},
      {exe + ",-101", exe},
      {"\"" + exe + "\"", exe},
      {"  \"" + exe + "\"  ", exe},
      {"\"" + exe + "\",0", std::nullopt},  // the closing quote stays and ".exe" no longer ends it
      {comma_dir, comma_dir},
      {upper, upper},
      {dir.path().string() + "/Apps/App/app.ico", std::nullopt},
      {"", std::nullopt},
      {dir.path().string() + "/Apps/App/deleted.exe", std::nullopt},
  };
  for (const auto& c : cases) {
    // Starting from an empty registry keeps earlier cases' entries from matching.
    registry = MemoryRegistry();
    entry(u"app", c.icon);
    auto found = find();
    ASSERT_EQ(found.has_value(), c.exe.has_value()) << c.icon;
    if (found) {
      EXPECT_EQ(found->exe, *c.exe) << c.icon;
    }
  }
}

TEST_F(FindInstalledTest, OtherFieldsAreReadAsTheEntryStoresThem) {
  const auto exe = program("App/app.exe");
  auto& node = entry(u"app", exe);
  node.set_string(u"DisplayVersion", u" 1.2.3 ");
  node.set_string(u"UninstallString", u16("\"" + exe + "\" /S"));
  node.set_string(u"InstallLocation", u16("  \"" + dir.path().string() + "/App\"\t"));
  auto found = find();
  ASSERT_TRUE(found);
  // The version keeps its blanks, while the uninstall string loses only its leading quote and the
  // location is trimmed and unquoted, matching what clean_reg_string does.
  EXPECT_EQ(found->version, " 1.2.3 ");
  EXPECT_EQ(found->uninstall, exe + "\" /S");
  EXPECT_EQ(found->location, dir.path().string() + "/App");
}

TEST_F(FindInstalledTest, MissingValuesGiveEmptyTexts) {
  entry(u"app", program("App/app.exe"));
  auto found = find();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "");
  EXPECT_EQ(found->uninstall, "");
  EXPECT_EQ(found->location, "");
}

TEST_F(FindInstalledTest, ValueTypesDecideWhatCountsAsText) {
  const auto exe = program("App/app.exe");
  auto& node = entry(u"app", exe);
  // The explicit length of 8 keeps the embedded null, whose separator comes back as a newline. A
  // DWORD is not text and reads as empty, and a lone high surrogate is replaced rather than
  // dropped.
  node.set_string(u"DisplayVersion", std::u16string(u"1.0\0beta", 8), RegType::multi_sz);
  node.set(u"UninstallString", RegType::dword, {1, 0, 0, 0});
  node.set_string(u"InstallLocation", std::u16string{u'C', char16_t(0xD800), u'x'});
  auto found = find();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "1.0\nbeta");
  EXPECT_EQ(found->uninstall, "");
  EXPECT_EQ(found->location, "C\xEF\xBF\xBDx");

  registry = MemoryRegistry();
  // The icon is rewritten as an expandable string holding a %ProgramFiles% reference, and no app
  // is found from it.
  entry(u"app", "%ProgramFiles%\\App\\app.exe").set_string(
      u"DisplayIcon", u"%ProgramFiles%\\App\\app.exe", RegType::expand_sz);
  EXPECT_FALSE(find());
}

TEST_F(FindInstalledTest, DisplayNameMustMatchByteForByte) {
  const auto exe = program("App/app.exe");
  // A trailing or leading blank, other letter case and extra words each fail, so the name is
  // neither trimmed nor case-folded before comparison.
  for (std::u16string_view name : {u"TUMBLOX Vexil Terminal ", u"tumblox vexil terminal",
                                   u" TUMBLOX Vexil Terminal", u"TUMBLOX Vexil Terminal 1.0"}) {
    registry = MemoryRegistry();
    entry(u"app", exe).set_string(u"DisplayName", name);
    EXPECT_FALSE(find());
  }
}

TEST_F(FindInstalledTest, KeysAreSearchedInOrderAndTheFirstQualifyingEntryWins) {
  const auto user = program("user/app.exe");
  const auto machine = program("machine/app.exe");
  const auto wow = program("wow/app.exe");
  // Entries are added lowest priority first, so each later one must win: the machine key beats the
  // WOW6432Node key, then the current user beats the machine.
  entry(u"a", wow, RegRoot::local_machine, WOW_UNINSTALL);
  entry(u"a", machine, RegRoot::local_machine);
  EXPECT_EQ(find()->exe, machine);
  entry(u"z", user);
  EXPECT_EQ(find()->exe, user);
  // A matching entry without a usable program does not end the search.
  entry(u"0-broken", "", RegRoot::current_user);
  EXPECT_EQ(find()->exe, user);
  // Making the user key unreadable skips it entirely, and the search falls back to the machine
  // key.
  registry.key(RegRoot::current_user, UNINSTALL).readable = false;
  EXPECT_EQ(find()->exe, machine);
}

TEST_F(FindInstalledTest, UnreadableAndOddSubkeysArePassedOver) {
  const auto exe = program("App/app.exe");
  entry(std::u16string(2048, u'k'), exe);  // too long for the name buffer
  // A subkey name ending in an unpaired low surrogate is passed over like the unreadable ones.
  entry(std::u16string{u'x', char16_t(0xDC00)}, exe);
  entry(u"locked", exe).readable = false;
  EXPECT_FALSE(find());
  entry(u"good", exe);
  EXPECT_EQ(find()->exe, exe);
}

TEST_F(FindInstalledTest, NoKeysAtAllMeansNothing) { EXPECT_FALSE(find()); }

// After a single trim of white space, leading and trailing double quotes are removed on their own,
// with no second trim. ""x"" loses two quotes on each side to give x, and a lone leading quote
// goes even when the end has none.
TEST(CleanRegString, TrimsWhiteSpaceOnceThenQuotes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The non-ASCII cases hold multi-byte UTF-8 sequences that the trim removes, along with vertical
  // tab, form feed, CR and LF.
  const Case cases[] = {
      {"  \"\"x\"\"  ", "x"},
      {"\" x \"", " x "},
      {"   ", ""},
      {"", ""},
      {"\"C:\\A\\app.exe\" /S", "C:\\A\\app.exe\" /S"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xAF\r\n", "x"},
      {"\x0B\x0C\xC2\x85y\xE2\x80\x8A", "y"},
      {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},  // zero-width space is not white space
      {"a\"b", "a\"b"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_reg_string(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zorla::commands
