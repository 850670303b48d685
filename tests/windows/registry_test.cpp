/*
 * Exercises the Win32 registry layer and the installed-app search against real keys, each named
 * with this process's id so that test processes running side by side don't collide. The first test
 * builds a key with a non-ASCII subkey and typed values, then reads them back through
 * system_registry. The UninstallSearch fixture puts entries into the three Uninstall keys to check
 * the order in which find_installed searches the keys, which subkey it picks, and how each value
 * type is read. Every entry carries the fixture's own display name and points its icon at a file
 * the fixture creates.
 */
#include "platform/win32/windows.hpp"

#include <gtest/gtest.h>

#include "commands/installed.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"
#include "platform/win32/wide.hpp"
#include "support.hpp"

namespace zorla::platform {
namespace {

namespace fs = std::filesystem;

using test::ScratchKey;
using test::TempFolder;
using test::utf8;

// The same path is searched under current user and under local machine, while the WOW6432Node path
// is the 32-bit view under local machine.
constexpr const wchar_t* UNINSTALL = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const wchar_t* UNINSTALL_32 =
    L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::wstring wide(std::string_view text) {
  // Converts UTF-8 through the path type, whose native form on Windows is a wide string.
  return utf8_path(text).native();
}

// Names unique to this test process, since tests run side by side in one registry.
std::wstring unique(std::wstring_view stem) {
  return std::wstring(stem) + L"-" + std::to_wstring(process_id());
}

// Gives the raw UTF-16 bytes of exactly the characters in the view, so a length that counts the
// NUL puts the NUL into the result.
std::vector<uint8_t> bytes_of(std::wstring_view text) {
  const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
  return {begin, begin + text.size() * sizeof(wchar_t)};
}

TEST(Win32Registry, EnumeratesAndReadsWithWin32Semantics) {
  const std::wstring path = L"Software\\" + unique(L"zorla-test-registry");
  ScratchKey parent(HKEY_CURRENT_USER, path);
  const std::wstring odd_name = wide(
      "Pr\xc3\xbc"
      "fung \xf0\x9d\x84\x9e");
  ScratchKey entry(HKEY_CURRENT_USER, path + L"\\" + odd_name);
  entry.set_text(L"Text", L"caf\u00e9");
  entry.set_text(L"Expand", L"%TEMP%\\x", REG_EXPAND_SZ);
  const DWORD number = 42;
  entry.set(L"Number", REG_DWORD, &number, sizeof number);
  // A null buffer of size 0 stores a REG_SZ value with no data at all.
  entry.set(L"Empty", REG_SZ, nullptr, 0);

  auto registry = system_registry();
  EXPECT_FALSE(registry->open(RegRoot::current_user, u"Software\\zorla-no-such-key"));
  auto key = registry->open(RegRoot::current_user, win32::as_u16(path));
  ASSERT_TRUE(key);

  auto first = key->enum_subkey(0, 2048);
  EXPECT_EQ(first.status, REG_OK);
  EXPECT_EQ(first.name, win32::as_u16(odd_name));
  // A buffer with no room for the name and its NUL.
  EXPECT_EQ(key->enum_subkey(0, static_cast<uint32_t>(odd_name.size())).status,
            REG_ERROR_MORE_DATA);
  // The key holds one subkey, so index 1 is past the end.
  EXPECT_EQ(key->enum_subkey(1, 2048).status, REG_ERROR_NO_MORE_ITEMS);

  auto sub = key->open_subkey(first.name);
  ASSERT_TRUE(sub);
  const auto text = sub->query_value(u"Text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, RegType::sz);
  // Five units, the four characters and the terminating NUL, so the data comes back with its
  // terminator as stored.
  EXPECT_EQ(text->data, bytes_of(std::wstring_view(L"caf\u00e9", 5)));
  EXPECT_EQ(sub->query_value(u"Expand")->type, RegType::expand_sz);
  // Nine units, the eight characters and the NUL; %TEMP% stays unexpanded.
  EXPECT_EQ(sub->query_value(u"Expand")->data, bytes_of(std::wstring_view(L"%TEMP%\\x", 9)));
  EXPECT_EQ(sub->query_value(u"Number")->type, RegType::dword);
  // 42 as a little-endian 32-bit value.
  EXPECT_EQ(sub->query_value(u"Number")->data, (std::vector<uint8_t>{42, 0, 0, 0}));
  EXPECT_TRUE(sub->query_value(u"Empty")->data.empty());
  EXPECT_FALSE(sub->query_value(u"Missing"));
  EXPECT_FALSE(key->open_subkey(u"missing"));
}

// Entries in the three Uninstall keys, each made by the test and removed at its end.
class UninstallSearch : public ::testing::Test {
 protected:
  struct Place {
    HKEY root;
    const wchar_t* path;
  };
  static inline const Place CURRENT_USER{HKEY_CURRENT_USER, UNINSTALL};
  static inline const Place LOCAL_MACHINE{HKEY_LOCAL_MACHINE, UNINSTALL};
  static inline const Place LOCAL_MACHINE_32{HKEY_LOCAL_MACHINE, UNINSTALL_32};
  // First, so it is taken before any key is made and let go after the last is deleted.
  test::UninstallKeysLock lock_;

  // Makes a key in the given place, named from the stem and the process id. Each key is held
  // through a unique_ptr, so the returned reference stays valid as more entries are added.
  ScratchKey& entry(Place place, std::wstring_view stem) {
    entries_.push_back(std::make_unique<ScratchKey>(
        place.root, std::wstring(place.path) + L"\\" + unique(L"zorla-" + std::wstring(stem))));
    return *entries_.back();
  }

  // An entry that qualifies: the wanted name and an existing program.
  ScratchKey& installed(Place place, std::wstring_view stem, const std::wstring& version) {
    auto& key = entry(place, stem);
    key.set_text(L"DisplayName", name_);
    // The ",0" icon index after the path must not stop the program from being found.
    key.set_text(L"DisplayIcon", program_.native() + L",0");
    key.set_text(L"DisplayVersion", version);
    return key;
  }

  std::optional<commands::InstalledApp> find() {
    return commands::find_installed(*system_registry(), utf8(name_));
  }

  TempFolder temp_;
  const fs::path program_ = temp_.touch("App\\app.exe");
  const std::wstring name_ = unique(L"ZORLA Test App");

 private:
  std::vector<std::unique_ptr<ScratchKey>> entries_;
};

// Each key added is earlier in the search than the ones before, and takes over.
TEST_F(UninstallSearch, KeysAreSearchedInTheirOrder) {
  EXPECT_FALSE(find());
  // The search runs from current user, to local machine, to the 32-bit view; each entry added
  // below sits earlier in that order than the one before.
  installed(LOCAL_MACHINE_32, L"a", L"wow");
  ASSERT_TRUE(find());
  EXPECT_EQ(find()->version, "wow");
  installed(LOCAL_MACHINE, L"b", L"machine");
  EXPECT_EQ(find()->version, "machine");
  installed(CURRENT_USER, L"c", L"user");
  EXPECT_EQ(find()->version, "user");
}

TEST_F(UninstallSearch, FirstQualifyingSubkeyWins) {
  auto& broken = entry(CURRENT_USER, L"1");
  broken.set_text(L"DisplayName", name_);
  // This entry's program does not exist, so it is passed over even though its name matches.
  broken.set_text(L"DisplayIcon", (temp_.path() / "gone.exe").native());
  installed(CURRENT_USER, L"2", L"second");
  installed(CURRENT_USER, L"3", L"third");
  auto found = find();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "second");
  EXPECT_EQ(found->exe, utf8(program_));
}

TEST_F(UninstallSearch, ValueTypesAsStored) {
  // REG_EXPAND_SZ counts as text and stays unexpanded: the program exists only once expanded.
  auto& expand = entry(CURRENT_USER, L"1");
  expand.set_text(L"DisplayName", name_, REG_EXPAND_SZ);
  expand.set_text(L"DisplayIcon", L"%ZORLA_TEST_DIR%\\App\\app.exe", REG_EXPAND_SZ);
  SetEnvironmentVariableW(L"ZORLA_TEST_DIR", temp_.path().c_str());
  // Left unexpanded, the icon path names no file, even though the variable is now set.
  EXPECT_FALSE(find());

  // REG_MULTI_SZ is read with its strings joined by line feeds.
  auto& multi = entry(CURRENT_USER, L"2");
  const std::wstring lines = name_ + L'\0' + L"second line" + L'\0' + L'\0';
  multi.set(L"DisplayName", REG_MULTI_SZ, lines.data(), lines.size() * sizeof(wchar_t));
  // The spaces and quotes around the icon path are trimmed before the file is looked for.
  multi.set_text(L"DisplayIcon", L"  \"" + program_.native() + L"\"  ");
  // The name alone does not match the joined multi-string value.
  EXPECT_FALSE(find());
  auto joined = commands::find_installed(*system_registry(), utf8(name_) + "\nsecond line");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->exe, utf8(program_));

  // The same UTF-16 bytes as REG_BINARY are no text at all.
  auto& binary = entry(CURRENT_USER, L"3");
  // The length includes the NUL, so these bytes are the same as a stored text value would hold.
  binary.set(L"DisplayName", REG_BINARY, name_.c_str(), (name_.size() + 1) * sizeof(wchar_t));
  binary.set_text(L"DisplayIcon", program_.native());
  EXPECT_FALSE(find());

  auto& plain = entry(CURRENT_USER, L"4");
  plain.set_text(L"DisplayName", name_, REG_EXPAND_SZ);
  // A negative icon index is stripped just as a positive one is.
  plain.set_text(L"DisplayIcon", program_.native() + L",-101", REG_EXPAND_SZ);
  plain.set_text(L"DisplayVersion", L" 1.0 ");
  plain.set_text(L"UninstallString", L"\"C:\\Apps\\App\\uninstall.exe\" /S");
  plain.set_text(L"InstallLocation", L"\"" + program_.parent_path().native() + L"\"");
  auto found = find();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->exe, utf8(program_));
  // The version keeps its spaces, while the quotes around the install location are dropped.
  EXPECT_EQ(found->version, " 1.0 ");
  EXPECT_EQ(found->uninstall, "C:\\Apps\\App\\uninstall.exe\" /S");
  EXPECT_EQ(found->location, utf8(program_.parent_path()));
}

TEST_F(UninstallSearch, NonAsciiProgramPath) {
  const auto program = temp_.touch(
      "Pr\xc3\xbc"
      "fung \xe4\xb8\xad\\APP.EXE");
  // An upper-case file name under a non-ASCII folder, placed in the local-machine key.
  auto& key = entry(LOCAL_MACHINE, L"1");
  key.set_text(L"DisplayName", name_);
  key.set_text(L"DisplayIcon", program.native());
  auto found = find();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->exe, utf8(program));
}

}  // namespace
}  // namespace zorla::platform
