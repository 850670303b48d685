/*
 * Tests FolderRegistry, which reads keys from folders whose .values files hold tab-separated type,
 * name and data lines, and MemoryRegistry's readable flag. Values come back as little-endian
 * UTF-16 bytes with Windows terminators, and format_registry_line and parse_registry_line must
 * round-trip any name and data.
 */
#include <gtest/gtest.h>

#include "platform/memory_registry.hpp"
#include "platform/posix/registry_posix.hpp"
#include "support/support.hpp"

namespace zorla::platform {
namespace {

std::u16string units_of(const RegValue& value) {
  std::u16string out;
  // Pairs bytes low then high into UTF-16 units; the i + 1 bound drops an odd trailing byte.
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
    out.push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
  }
  return out;
}

TEST(FolderRegistry, ReadsKeysSubkeysAndTypedValues) {
  test::TempDir dir;
  const std::string values =
      "REG_SZ\tDisplayName\tTUMBLOX Vexil Terminal\n"
      "REG_EXPAND_SZ\tDisplayIcon\t%ProgramFiles%\\\\App\\\\app.exe\n"
      "REG_MULTI_SZ\tLines\tone\\0two\n"
      "REG_SZ\tOdd\tx\\ud800y\n"
      "REG_DWORD\tSize\t42\n"
      "garbage line\n";
  dir.write("HKCU/Software/Uninstall/b-app/.values", values);
  dir.write("HKCU/Software/Uninstall/a-app/.values", "");
  FolderRegistry registry(dir.path());

  auto key = registry.open(RegRoot::current_user, u"Software\\Uninstall");
  ASSERT_TRUE(key);
  // Subkeys come back in name order, not in the order they were written. A size of 5 gives
  // MORE_DATA for the five-letter "b-app", so the size counts its terminator.
  EXPECT_EQ(key->enum_subkey(0, 2048).name, u"a-app");
  EXPECT_EQ(key->enum_subkey(1, 2048).name, u"b-app");
  EXPECT_EQ(key->enum_subkey(1, 5).status, REG_ERROR_MORE_DATA);
  EXPECT_EQ(key->enum_subkey(2, 2048).status, REG_ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(registry.open(RegRoot::local_machine, u"Software\\Uninstall"));
  // A ".." path part does not open, so a key cannot reach outside its folder.
  EXPECT_FALSE(key->open_subkey(u".."));

  auto entry = key->open_subkey(u"b-app");
  ASSERT_TRUE(entry);
  auto name = entry->query_value(u"DisplayName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->type, RegType::sz);
  EXPECT_EQ(units_of(*name), std::u16string(u"TUMBLOX Vexil Terminal") + u'\0');
  EXPECT_EQ(entry->query_value(u"DisplayIcon")->type, RegType::expand_sz);
  EXPECT_EQ(units_of(*entry->query_value(u"DisplayIcon")),
            std::u16string(u"%ProgramFiles%\\App\\app.exe") + u'\0');
  // The multi-string ends with an extra NUL: one, NUL, two, NUL, NUL makes 9 units.
  EXPECT_EQ(units_of(*entry->query_value(u"Lines")), std::u16string(u"one\0two\0\0", 9));
  EXPECT_EQ(units_of(*entry->query_value(u"Odd")),
            (std::u16string{u'x', char16_t(0xD800), u'y', u'\0'}));
  // A DWORD is four little-endian bytes.
  EXPECT_EQ(entry->query_value(u"Size")->data, (std::vector<uint8_t>{42, 0, 0, 0}));
  EXPECT_FALSE(entry->query_value(u"Missing"));
}

TEST(FolderRegistry, FormattedLinesParseBack) {
  const std::u16string name = u"Name\twith\\odd";
  const std::u16string data{u'a', u'\n', u'\0', char16_t(0xDC00), u'\u00e9'};
  const auto parsed = parse_registry_line(format_registry_line("REG_MULTI_SZ", name, data));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, name);
  EXPECT_EQ(units_of(parsed->second), data + u'\0' + u'\0');
}

TEST(MemoryRegistry, UnreadableKeysDoNotOpen) {
  MemoryRegistry registry;
  registry.key(RegRoot::local_machine, u"A\\B").readable = false;
  EXPECT_TRUE(registry.open(RegRoot::local_machine, u"A"));
  EXPECT_FALSE(registry.open(RegRoot::local_machine, u"A\\B"));
  EXPECT_FALSE(registry.open(RegRoot::local_machine, u"A")->open_subkey(u"B"));
}

}  // namespace
}  // namespace zorla::platform
