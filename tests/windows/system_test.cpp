/*
 * Checks the Windows platform layer against the real system: the temp folder, UTF-8 and path
 * conversion, separators, the program's own path, random bytes, file writing and the
 * private-folder helpers. The lock test starts the probe program as a second process. Each test
 * that touches the disk works inside its own TempFolder, so nothing outlives the test and tests
 * don't see each other's files.
 */
#include "platform/win32/windows.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "platform/system.hpp"
#include "support.hpp"

namespace zorla::platform {
namespace {

namespace fs = std::filesystem;

using test::TempFolder;

TEST(Win32System, TempFolderIsAFolderWithoutTrailingSeparator) {
  const auto folder = temp_dir();
  EXPECT_TRUE(fs::is_directory(folder)) << test::utf8(folder);
  // native() is the wide form of the path, so this checks its last character directly.
  EXPECT_NE(folder.native().back(), L'\\');
}

TEST(Win32System, PathExistsForFilesAndFolders) {
  TempFolder temp;
  // The file sits in a non-ASCII subfolder, so touch creates that folder too and both paths can be
  // checked.
  const auto file = temp.touch(
      "Pr\xc3\xbc"
      "fung \xf0\x9d\x84\x9e\\app.exe");
  EXPECT_TRUE(path_exists(file));
  EXPECT_TRUE(path_exists(file.parent_path()));
  EXPECT_FALSE(path_exists(temp.path() / "missing.exe"));
}

// The standard library's narrow strings would be in the code page here, not UTF-8.
TEST(Win32System, PathsAndUtf8TextConvertBothWays) {
  const std::string text = "C:\\Users\\J\xc3\xb6rg\\\xf0\x9d\x84\x9e.exe";
  const fs::path path(L"C:\\Users\\J\u00f6rg\\\U0001D11E.exe");
  EXPECT_EQ(utf8_text(path), text);
  EXPECT_EQ(utf8_path(text), path);
  // parent_path drops the file name together with the separator before it.
  EXPECT_EQ(utf8_text(utf8_path(text).parent_path()), "C:\\Users\\J\xc3\xb6rg");
  // Broken input on either side becomes U+FFFD rather than an exception.
  EXPECT_EQ(utf8_text(fs::path(std::wstring(L"a\xd800"
                                            L"b"))),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(utf8_path("a\xff"
                      "b"),
            fs::path(L"a\ufffdb"));
}

TEST(Win32System, EitherSlashSeparatesFolders) {
  EXPECT_TRUE(is_folder_separator('\\'));
  EXPECT_TRUE(is_folder_separator('/'));
  EXPECT_FALSE(is_folder_separator(':'));
}

TEST(Win32System, OwnProgramPathNamesThisProgram) {
  const auto path = own_program_path();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_TRUE(path->is_absolute());
  // Fails when the test executable is built under any other name.
  EXPECT_EQ(path->filename(), fs::path(L"windows_platform_tests.exe"));
}

TEST(Win32System, RandomBytesDiffer) {
  std::array<std::byte, 32> first{};
  std::array<std::byte, 32> second{};
  fill_random(first);
  fill_random(second);
  EXPECT_NE(first, second);
  // Two 32-byte fills matching by chance, or coming out all zero, is vanishingly unlikely, so
  // either result means the bytes aren't being filled.
  EXPECT_NE(first, (std::array<std::byte, 32>{}));
}

// Binary mode returns "\r\n" unchanged, so the comparison sees exactly the bytes that were
// written.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Win32File, WritesWholeFiles) {
  TempFolder temp;
  const auto file = temp.path() / "zorla-launcher-uninstall.ps1";
  ASSERT_TRUE(write_whole_file(file, "a longer first text"));
  // Writing a shorter text after a longer one checks that the file is truncated. The 8 bytes
  // "short", NUL, CR, LF check that the given length is honoured past an embedded NUL.
  ASSERT_TRUE(write_whole_file(file, std::string("short\0\r\n", 8)));
  EXPECT_EQ(read_all(file), std::string("short\0\r\n", 8));

  auto no_folder = write_whole_file(temp.path() / "missing" / "file", "x");
  ASSERT_FALSE(no_folder);
  // The write makes no folders; a missing parent gives ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(no_folder.error().code, ERROR_PATH_NOT_FOUND);
}

TEST(Win32File, CreatesPrivateFoldersWithTheirParents) {
  TempFolder temp;
  const auto folder = temp.path() / "zorla-launcher" / "deeper";
  // "zorla-launcher" doesn't exist yet, so this also creates the parent.
  ASSERT_TRUE(create_private_folder(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(create_private_folder(folder));  // already there

  const auto file = temp.touch("taken");
  auto in_the_way = create_private_folder(file);
  ASSERT_FALSE(in_the_way);
  // A file at the name gives ERROR_DIRECTORY instead of success.
  EXPECT_EQ(in_the_way.error().code, ERROR_DIRECTORY);
}

TEST(Win32File, RemovesWhateverIsAtAName) {
  TempFolder temp;
  const auto folder = temp.path() / "zorla-launcher";
  ASSERT_TRUE(create_private_folder(folder / "setup.exe" / "deeper"));
  temp.touch("zorla-launcher/setup.exe/deeper/file.txt");
  const auto read_only = temp.touch("zorla-launcher/setup.exe/read-only.txt");
  // A read-only file inside the tree means remove_entry must also handle read-only entries.
  ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(is_private_folder(folder / "setup.exe"));
  EXPECT_TRUE(remove_entry(folder / "setup.exe"));
  EXPECT_FALSE(fs::exists(folder / "setup.exe"));
  EXPECT_FALSE(is_private_folder(folder / "setup.exe"));
  EXPECT_TRUE(remove_entry(folder / "setup.exe"));  // nothing there is fine

  const auto file = temp.touch("zorla-launcher/other-setup.exe");
  EXPECT_FALSE(is_private_folder(file));
  EXPECT_TRUE(remove_entry(file));
  EXPECT_FALSE(fs::exists(file));
  // Removing a child leaves the parent a private folder.
  EXPECT_TRUE(is_private_folder(folder));
}

TEST(Win32Lock, OneHolderAmongProcessesAndNoneOnceTheHolderIsKilled) {
  TempFolder temp;
  const auto path = temp.path() / "install.lock";
  // Runs the probe with "lock <path>" and returns what it printed, or the error text when it
  // couldn't start, so a failed launch shows up in the comparison.
  const auto probe = [&] {
    auto result = system_process_starter({})->run({.program = test::utf8(test::probe_program()),
                                                   .args = {"lock", test::utf8(path)},
                                                   .capture_output = true,
                                                   .null_stdin = true});
    return result ? result->out : result.error().text;
  };
  {
    auto held = ProcessLock::try_take(path);
    // Needs both a successful call and a lock actually taken.
    ASSERT_TRUE(held && *held);
    // A second take in this process is refused as well as one in another.
    auto again = ProcessLock::try_take(path);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    // The probe's answer while this process holds the lock.
    EXPECT_EQ(probe(), "busy\n");
  }
  // The lock was released at the end of the block above, so the probe can take it.
  EXPECT_EQ(probe(), "held\n");
  // The probe was killed while it held the lock.
  auto after = ProcessLock::try_take(path);
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after);

  // A folder can't serve as the lock file, so the call fails with an error message.
  auto not_a_file = ProcessLock::try_take(temp.path());
  ASSERT_FALSE(not_a_file);
  EXPECT_FALSE(not_a_file.error().text.empty());
}

}  // namespace
}  // namespace zorla::platform
