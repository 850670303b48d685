#include <gtest/gtest.h>

#include <algorithm>

#include "commands/removal.hpp"

namespace zorla::commands {
namespace {

TEST(UninstallScript, IsPlainAsciiWithLineFeedsAndNoByteOrderMark) {
  const std::string_view s = UNINSTALL_SCRIPT;
  ASSERT_FALSE(s.empty());
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\n' || (u >= 0x20 && u < 0x7F);
  }));
  EXPECT_EQ(s.back(), '\n');
  EXPECT_EQ(UNINSTALL_SCRIPT_NAME, "zorla-launcher-uninstall.ps1");
  // PowerShell isn't on this machine to run it, so at least the texts the user reads are held
  // to their exact words.
  for (const char* text :
       {"param(\n    [int]$LauncherPid,\n    [string]$Un,\n    [string]$Dir,\n    [string]$Exe,\n"
        "    [string]$Name,\n    [switch]$NoUi\n)",
        "\"$Name was uninstalled.`n`nApps you installed with it, like the TUMBLOX Vexil "
        "Terminal, are still installed.\"",
        "\"$Name couldn't be fully uninstalled.`n`nSettings will open on Installed apps: find "
        "$Name there and click Uninstall.\"",
        "'ms-settings:appsfeatures'", "Write-Output \"gone=$gone\""}) {
    EXPECT_NE(s.find(text), std::string_view::npos) << text;
  }
}

}  // namespace
}  // namespace zorla::commands
