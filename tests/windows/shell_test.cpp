// The arguments a program reads back, and opening a program through the Windows shell.
#include "platform/win32/windows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/open.hpp"
#include "platform/process.hpp"
#include "shell/updater.hpp"
#include "support.hpp"

namespace zorla::platform {
namespace {

namespace fs = std::filesystem;

using test::TempFolder;
using test::utf8;

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::vector<std::string> TRICKY = {"a b", "", "q\"uote", "end\\", "\xc3\xbc \xe4\xb8\xad"};

TEST(Win32Shell, OwnArgumentsComeBackAsGiven) {
  TempFolder temp;
  const auto report = temp.path() / "arguments.txt";
  std::vector<std::string> args = {"arguments", utf8(report)};
  args.insert(args.end(), TRICKY.begin(), TRICKY.end());
  auto result = system_process_starter({})->run(
      {.program = utf8(test::bin_folder() / "report_probe.exe"), .args = args});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(lines_of(report), args);
}

// The lines of `report` once the opened program has written them; nothing waits for it.
std::vector<std::string> wait_for_lines(const fs::path& report) {
  std::vector<std::string> lines;
  for (int i = 0; i < 200 && lines.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = lines_of(report);
  }
  return lines;
}

TEST(Win32Shell, OpenProgramHandsTheParameterTextOverAsItIs) {
  TempFolder temp;
  const auto program = temp.path() / "setup copy.exe";
  fs::copy_file(test::bin_folder() / "report_probe.exe", program);
  auto starter = system_process_starter({});

  // An installer's arguments come back as they were given to the facility.
  const auto report = temp.path() / "arguments.txt";
  ASSERT_TRUE(open_program(
      *starter, utf8(program),
      "arguments \"" + utf8(report) + "\" " + shell::exe_installer_parameters(TRICKY)));
  std::vector<std::string> expected = {"arguments", utf8(report), "/P", "/UPDATE", "/R", "/ARGS"};
  expected.insert(expected.end(), TRICKY.begin(), TRICKY.end());
  EXPECT_EQ(wait_for_lines(report), expected);

  // msiexec reads its command line itself: the text arrives unchanged, quoted once.
  const auto line = temp.path() / "line.txt";
  const std::string msi =
      shell::msi_installer_parameters(utf8(temp.path() / "setup.msi"), {"--flag", "a b"});
  ASSERT_TRUE(open_program(*starter, utf8(program), "line \"" + utf8(line) + "\" " + msi));
  const auto lines = wait_for_lines(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" " + msi)) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(R"( LAUNCHAPPARGS="--flag ""a b""")")) << lines[0];

  auto missing = open_program(*starter, utf8(temp.path() / "gone.exe"), "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace zorla::platform
