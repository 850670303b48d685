#include <gtest/gtest.h>

#include "platform/cmdline.hpp"

namespace zorla::platform {
namespace {

// The usual Windows rules for splitting the arguments after the program name: white space
// separates outside quotes; 2n backslashes before a quote give n and toggle quoting; 2n+1 give n
// and a literal quote; backslashes elsewhere are literal.
std::vector<std::u16string> split_args(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
      size_t slashes = 0;
      while (i < line.size() && line[i] == u'\\') ++slashes, ++i;
      if (i < line.size() && line[i] == u'"') {
        arg.append(slashes / 2, u'\\');
        if (slashes % 2) {
          arg.push_back(u'"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          arg.push_back(u'"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, u'\\');
        if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
          arg.push_back(line[i++]);
        }
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(WindowsCommandLine, QuotesExactlyWhatNeedsIt) {
  struct Case {
    std::u16string arg;
    std::u16string quoted;
  };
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
      u"plain",  u"",          u"with space", u"\"",       u"\\\"",      u"end\\",
      u"sp end\\\\", u"\\\\server\\share", u"a\tb", u"x\"y z\\", u"ünïcødé ✓", u" ",
  };
  const auto line = windows_command_line(u"C:\\Program Files\\App\\app.exe", args);
  EXPECT_TRUE(line.starts_with(u"\"C:\\Program Files\\App\\app.exe\" "));
  const auto rest = line.substr(line.find(u"\" ") + 2);
  EXPECT_EQ(split_args(rest), args);
}

}  // namespace
}  // namespace zorla::platform
