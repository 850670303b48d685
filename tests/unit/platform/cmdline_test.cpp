/*
 * Checks the Windows command-line helpers: quote_windows_arg escapes one argument,
 * windows_command_line joins a quoted program path with quoted arguments, and split_windows_args
 * parses a UTF-8 parameter text back into arguments, so quoting and splitting must stay in step.
 */
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "platform/cmdline.hpp"

namespace zorla::platform {
namespace {

TEST(WindowsCommandLine, QuotesExactlyWhatNeedsIt) {
  struct Case {
    std::u16string arg;
    std::u16string quoted;
  };
  // Backslashes are doubled only before a quote or the closing quote, so "C:\\dir\\" needs no
  // quotes and stays bare, while "C:\\my dir\\" gets its trailing backslash doubled before the
  // closing quote.
  const Case cases[] = {
      {u"/S", u"/S"},
      {u"", u"\"\""},
      {u"IMAGENAME eq app.exe", u"\"IMAGENAME eq app.exe\""},
      {u"a\"b", u"a\\\"b"},
      {u"C:\\dir\\", u"C:\\dir\\"},
      {u"C:\\my dir\\", u"\"C:\\my dir\\\\\""},
      {u"tab\there", u"\"tab\there\""},
      {u"back\\\\\"q", u"back\\\\\\\\\\\"q"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_arg(c.arg), c.quoted);
}

TEST(WindowsCommandLine, SplittingGivesBackEveryArgument) {
  const std::vector<std::u16string> args = {
      u"plain", u"",         u"with space", u"\"",
      u"\\\"",  u"end\\",    u"sp end\\\\", u"\\\\server\\share",
      u"a\tb",  u"x\"y z\\", u"ünïcødé ✓",  u" ",
  };
  const auto line = windows_command_line(u"C:\\Program Files\\App\\app.exe", args);
  EXPECT_TRUE(line.starts_with(u"\"C:\\Program Files\\App\\app.exe\" "));
  // Drops the quoted program and the space after it, so only the arguments are split.
  const auto rest = line.substr(line.find(u"\" ") + 2);
  std::vector<std::u16string> split;
  for (const auto& arg : split_windows_args(base::utf16_to_utf8_lossy(rest))) {
    split.push_back(base::utf8_to_utf16(arg));
  }
  EXPECT_EQ(split, args);
}

// The rules Windows programs read a parameter text by, quotes doubled inside quotes included.
TEST(WindowsCommandLine, ParameterTextsSplitAsWindowsProgramsReadThem) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"  /P\t/UPDATE  ", {"/P", "/UPDATE"}},
      {R"("a b" c\d "e\\" f\"g)", {"a b", "c\\d", "e\\", "f\"g"}},
      {R"(P="x ""y"" z")", {"P=x \"y\" z"}},
      {R"(P="")", {"P="}},
      {R"("")", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_windows_args(c.text), c.args) << c.text;
}

}  // namespace
}  // namespace zorla::platform
