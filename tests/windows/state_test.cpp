// The running check on Windows: tasklist, found beside the program, asked for the image name of a
// program path written with either separator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "commands/state.hpp"
#include "platform/system.hpp"
#include "support.hpp"

namespace zorla::commands {
namespace {

namespace fs = std::filesystem;

TEST(WindowsRunningCheck, FindsTheImageNameWhicheverSlashTheRegistryUsed) {
  test::TempFolder temp;
  const std::string name = "App-" + std::to_string(platform::process_id()) + "-\xc3\xa9.exe";
  const fs::path program = temp.path() / platform::utf8_path(name);
  fs::copy_file(test::bin_folder() / "installer_standin.exe", program);
  const fs::path stop = temp.path() / "stop";
  _wputenv_s(L"ZORLA_TEST_STANDIN_UNTIL", stop.c_str());
  _wputenv_s(L"ZORLA_TEST_STANDIN_LOG", (temp.path() / "log").c_str());
  auto processes = platform::system_process_starter(test::bin_folder());
  ASSERT_TRUE(processes->start({.program = platform::utf8_text(program)}));
  // Started means created; give it the moment to appear in the process list.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::string backslashed = platform::utf8_text(program);
  std::string slashed = backslashed;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  EXPECT_TRUE(is_running(*processes, backslashed));
  EXPECT_TRUE(is_running(*processes, slashed));
  EXPECT_TRUE(is_running(*processes, name));
  EXPECT_FALSE(is_running(*processes, platform::utf8_text(temp.path()) + "/Other-app.exe"));

  std::ofstream(stop).close();
  _wputenv_s(L"ZORLA_TEST_STANDIN_UNTIL", L"");
}

}  // namespace
}  // namespace zorla::commands
