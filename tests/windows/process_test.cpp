/*
 * Checks the system process starter against real children: the probe program either exits, crashes
 * or floods its pipes as told, or it reports its own path, its current folder and its arguments,
 * and parse_probe reads that report back. The tests cover argument quoting, exit codes read as
 * signed numbers, reading standard output and standard error together, non-ASCII paths, the order
 * in which bare program names are searched, and the wording of failures. run_probe wraps the
 * common run with captured output and no console window, and expect_system_words checks the shape
 * of an operating-system error.
 */
#include "platform/win32/windows.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/system.hpp"
#include "support.hpp"

namespace zorla::platform {
namespace {

namespace fs = std::filesystem;

using test::parse_probe;
using test::probe_program;
using test::TempFolder;
using test::utf8;

// Each call builds a fresh starter with no own folder and names the probe by its full path, so no
// search is involved.
std::expected<ProcessResult, SystemError> run_probe(std::vector<std::string> args,
                                                    std::optional<std::string> working_dir = {}) {
  auto starter = system_process_starter({});
  return starter->run({.program = utf8(probe_program()),
                       .args = std::move(args),
                       .working_dir = std::move(working_dir),
                       .creation_flags = CREATE_NO_WINDOW,
                       .capture_output = true,
                       .null_stdin = true});
}

// The text of an operating-system failure: the system's message, then " (os error N)".
void expect_system_words(const SystemError& error, int code) {
  const std::string suffix = " (os error " + std::to_string(code) + ")";
  EXPECT_EQ(error.code, code);
  // Greater, not equal: a suffix with no system message before it must fail.
  ASSERT_GT(error.text.size(), suffix.size()) << error.text;
  EXPECT_EQ(error.text.substr(error.text.size() - suffix.size()), suffix);
  // The system's message must arrive without its trailing line break.
  EXPECT_EQ(error.text.find_first_of("\r\n"), std::string::npos) << error.text;
}

TEST(Win32Process, ArgumentsArriveExactlyAsGiven) {
  // Empty strings, quotes, runs of backslashes before a quote or at the end, tabs and non-ASCII
  // text each test the command-line quoting rules; any slip splits, joins or alters an argument in
  // the probe's bracketed report.
  const std::vector<std::string> args = {
      "plain",
      "with space",
      "",
      "\"quoted\"",
      "in\"side",
      "trailing\\",
      "trailing space\\",
      "two trailing\\\\",
      "C:\\Program Files\\App\\",
      "\\\"",
      "back\\\\\"slash quote",
      "tab\there",
      "  ",
      "a\"b c\"d",
      "\xc3\xbc\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9d\x84\x9e",
  };
  auto result = run_probe(args);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(parse_probe(result->out).args, args);
}

TEST(Win32Process, ExitCodesReadAsSigned32BitNumbers) {
  struct Case {
    std::vector<std::string> args;
    int32_t code;
  };
  // 3221225477 is 0xC0000005; read as a signed 32-bit number it is 3221225477 - 4294967296 =
  // -1073741819, the same code the real crash gives.
  const Case cases[] = {
      {{"exit", "0"}, 0},
      {{"exit", "1"}, 1},
      {{"exit", "3221225477"}, -1073741819},  // 0xC0000005 given as a plain exit code
      {{"crash"}, -1073741819},               // a real access violation
  };
  for (const auto& c : cases) {
    auto result = run_probe(c.args);
    ASSERT_TRUE(result) << c.args[0] << ": " << result.error().text;
    EXPECT_EQ(result->exit_code, c.code) << c.args[0];
  }
}

TEST(Win32Process, BothPipesAreReadWhileTheChildRuns) {
  // More than a pipe holds on each, standard error first: a reader that waited on one pipe alone
  // would never see the child end.
  auto result = run_probe({"noise", "300000"});
  ASSERT_TRUE(result) << result.error().text;
  // Each count must be whole, 300000 bytes, so that no byte is lost on either pipe.
  EXPECT_EQ(result->out.size(), 300000u);
  EXPECT_EQ(result->err.size(), 300000u);
}

TEST(Win32Process, NonAsciiProgramAndWorkingFolder) {
  TempFolder temp;
  const auto folder = temp.path() / utf8_path(
                                        "Pr\xc3\xbc"
                                        "fung \xf0\x9d\x84\x9e");
  fs::create_directories(folder);
  const auto program = folder / "copy of probe.exe";
  fs::copy_file(probe_program(), program);

  auto starter = system_process_starter({});
  // The program and the folder are passed as UTF-8, and the probe's report must give back the same
  // non-ASCII paths.
  auto result = starter->run({.program = utf8(program),
                              .args = {"x"},
                              .working_dir = utf8(folder),
                              .capture_output = true});
  ASSERT_TRUE(result) << result.error().text;
  const auto report = parse_probe(result->out);
  EXPECT_EQ(report.program, utf8(program));
  EXPECT_EQ(report.folder, utf8(folder));
  EXPECT_EQ(report.args, std::vector<std::string>{"x"});
}

// Copies of the probe under one made-up name in each place the search looks, and in places it
// must not look; taken away one by one, the next place in line answers.
TEST(Win32Process, ProgramSearchOrder) {
  TempFolder temp;
  // The process id keeps this name apart from other test processes, since the system and Windows
  // folders are shared between them.
  const std::string name = "zorla-search-" + std::to_string(process_id());
  const auto exe = name + ".exe";
  wchar_t system[MAX_PATH];
  wchar_t windows[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  GetWindowsDirectoryW(windows, MAX_PATH);
  const fs::path own = temp.path() / "own";
  const fs::path path_folder = temp.path() / "on path";
  const fs::path current = temp.path() / "current";
  const std::vector<fs::path> in_order = {own / exe, fs::path(system) / exe,
                                          fs::path(windows) / exe, path_folder / exe};
  for (const auto& copy : in_order) {
    fs::create_directories(copy.parent_path());
    fs::copy_file(probe_program(), copy);
  }
  fs::create_directories(current);
  fs::copy_file(probe_program(), current / exe);

  // The copy in the current folder, which a relative PATH entry names too, is never found.
  const std::wstring saved_path = _wgetenv(L"PATH") ? _wgetenv(L"PATH") : L"";
  wchar_t saved_dir[MAX_PATH * 4];
  GetCurrentDirectoryW(MAX_PATH * 4, saved_dir);
  // A relative entry and an empty entry come ahead of the real folder; neither may lead the search
  // to the current folder.
  SetEnvironmentVariableW(L"PATH", (L".;;" + path_folder.native()).c_str());
  SetCurrentDirectoryW(current.c_str());
  // Restores PATH and the current folder and deletes the copies even when an assertion returns
  // early. Because it is declared after temp, it is destroyed first, so the process leaves the
  // current folder before temp is removed. Copies that are already gone are skipped through the
  // error code.
  struct Restore {
    std::wstring path;
    std::wstring dir;
    std::vector<fs::path> copies;
    ~Restore() {
      SetEnvironmentVariableW(L"PATH", path.c_str());
      SetCurrentDirectoryW(dir.c_str());
      std::error_code ec;
      for (const auto& copy : copies) fs::remove(copy, ec);
    }
  } restore{saved_path, saved_dir, in_order};

  // The own folder given here is the first place searched.
  auto starter = system_process_starter(own);
  for (const auto& expected : in_order) {
    // The bare name and the name with .exe must both lead to the same copy.
    for (const auto& program : {name, exe}) {
      auto result = starter->run({.program = program, .capture_output = true});
      ASSERT_TRUE(result) << program << ": " << result.error().text;
      EXPECT_EQ(parse_probe(result->out).program, utf8(expected)) << program;
    }
    // Removing the copy that answered lets the next place in line answer on the following pass.
    fs::remove(expected);
  }
  auto none = starter->run({.program = name, .capture_output = true});
  ASSERT_FALSE(none);
  // With every searched copy gone, only the one in the current folder is left, and it must not be
  // found.
  EXPECT_EQ(none.error().text, "program not found");
}

// The running check starts "tasklist" by its bare name; a program of that name beside the
// launcher comes first, and its five arguments arrive one by one.
TEST(Win32Process, OwnTasklistWithCapturedOutput) {
  TempFolder own;
  fs::copy_file(probe_program(), own.path() / "tasklist.exe");
  // The second argument holds spaces and must still arrive as a single argument.
  const std::vector<std::string> args = {"/FI", "IMAGENAME eq App Name.exe", "/NH", "/FO", "CSV"};
  auto starter = system_process_starter(own.path());
  auto result = starter->run({.program = "tasklist",
                              .args = args,
                              .creation_flags = CREATE_NO_WINDOW,
                              .capture_output = true,
                              .null_stdin = true});
  ASSERT_TRUE(result) << result.error().text;
  const auto report = parse_probe(result->out);
  EXPECT_EQ(report.program, utf8(own.path() / "tasklist.exe"));
  EXPECT_EQ(report.args, args);
}

TEST(Win32Process, FailuresUseTheSystemsWords) {
  TempFolder temp;
  auto starter = system_process_starter(temp.path());

  // A name that no search finds and an empty name both give the starter's own text, with no system
  // code.
  for (const std::string program : {"zorla-no-such-program", ""}) {
    auto missing = starter->start({.program = program});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "program not found");
  }

  // A full path skips the search, so the system's own file-not-found error comes back.
  auto bad_path = starter->start({.program = utf8(temp.path() / "nothing.exe")});
  ASSERT_FALSE(bad_path);
  expect_system_words(bad_path.error(), ERROR_FILE_NOT_FOUND);

  auto bad_folder = starter->run(
      {.program = utf8(probe_program()), .working_dir = utf8(temp.path() / "no such folder")});
  ASSERT_FALSE(bad_folder);
  // The code for a missing folder is whatever the system reports, so only the shape of the text is
  // checked.
  expect_system_words(bad_folder.error(), bad_folder.error().code);
}

TEST(Win32Process, StartLetsTheProgramGo) {
  auto starter = system_process_starter({});
  // start must succeed whether or not standard input is null; no exit code or output is read.
  for (bool null_stdin : {false, true}) {
    auto started = starter->start({.program = utf8(probe_program()),
                                   .args = {"exit", "0"},
                                   .creation_flags = CREATE_NO_WINDOW,
                                   .null_stdin = null_stdin});
    EXPECT_TRUE(started) << started.error().text;
  }
}

}  // namespace
}  // namespace zorla::platform
