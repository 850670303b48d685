// The arguments a program reads back, and opening a program through the Windows shell.
#include "platform/win32/windows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/open.hpp"
#include "platform/process.hpp"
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

TEST(Win32Shell, OpenProgramHandsTheParametersOver) {
  TempFolder temp;
  const auto program = temp.path() / "setup copy.exe";
  fs::copy_file(test::bin_folder() / "report_probe.exe", program);
  const auto report = temp.path() / "arguments.txt";
  std::vector<std::string> params = {"arguments", utf8(report), "/P", "/UPDATE", "/R", "/ARGS"};
  params.insert(params.end(), TRICKY.begin(), TRICKY.end());
  auto starter = system_process_starter({});
  auto opened = open_program(*starter, utf8(program), params);
  ASSERT_TRUE(opened) << opened.error().text;

  // Nothing waits for an opened program; the report appears when it is done.
  std::vector<std::string> lines;
  for (int i = 0; i < 200 && lines.size() < params.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = lines_of(report);
  }
  EXPECT_EQ(lines, params);

  auto missing = open_program(*starter, utf8(temp.path() / "gone.exe"), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace zorla::platform
