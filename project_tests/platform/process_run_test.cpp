// Running a program to its end on Windows, with a helper child that reports
// what it was given (see process_child_helper.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_run.h"
#include "win32/text.h"
#include "win32/unique_handle.h"

namespace fixtures {
namespace {

using std::chrono::milliseconds;

// Both paths come from the CHILD_HELPER and RUN_HOST build macros and are widened with
// win32::to_wide.
const std::filesystem::path kHelper = win32::to_wide(CHILD_HELPER);
const std::filesystem::path kHost = win32::to_wide(RUN_HOST);

// A directory of the test's own under the system's temporary directory,
// removed with what it holds.
class TempDir {
 public:
  // The name carries this process's id and the leaf, so parallel test processes, and tests within
  // one process, get separate directories. GetTempPathW's return value is the path's length, which
  // is used as the string size.
  explicit TempDir(const std::wstring& leaf) {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    path_ = std::filesystem::path(std::wstring(base, n)) /
            (L"process-run-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + leaf);
    std::filesystem::create_directories(path_);
  }
  // Errors are ignored so that the destructor never throws, even when something in the directory
  // cannot be removed.
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An OsError becomes a non-fatal failure plus an empty result. The test then goes on, and its own
// expectations fail against empty output.
CommandResult run_ok(ToolCommand command) {
  auto outcome = run_to_completion(std::move(command));
  if (const auto* error = std::get_if<OsError>(&outcome)) {
    ADD_FAILURE() << "run failed: " << error->operation << " " << error->code;
    return {};
  }
  return std::get<CommandResult>(std::move(outcome));
}

// Empty pieces between separators are kept, but nothing follows a trailing separator: "a\n\nb\n"
// gives {"a", "", "b"}, and "" gives none.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

// Returns 0 when there is no "pid=" marker. Otherwise stoll reads the digits after it and stops at
// the newline, so "pid=42\n" gives 42.
std::int64_t pid_in(const std::string& output) {
  const std::size_t at = output.find("pid=");
  return at == std::string::npos ? 0 : std::stoll(output.substr(at + 4));
}

// Whether the process has ended, given a while to do so (it is ended by the
// run; on its own it would sleep far longer).
bool has_ended(std::int64_t pid) {
  const win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  // Any other failure to open, such as access being refused, counts as not ended.
  if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  return ::WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0;
}

TEST(ProcessRun, EachArgumentArrivesByteForByte) {
  // The list covers empty text, quotes, backslashes before quotes and at the end, a UNC path, a
  // tab and UTF-8 bytes. The last literal is split because a hex escape would otherwise also take
  // the following 'd' and 'e' as digits.
  const std::vector<std::string> arguments = {
      "plain",
      "with space",
      "",
      "say \"hi\"",
      "\"",
      "trailing\\",
      "dir with space\\",
      "back\\\"slash",
      "a\\\\b",
      "\\\\server\\share\\",
      "tab\there",
      "\xC3\xBCnic\xC3\xB6"
      "de \xE2\x82\xAC",
  };
  const CommandResult result = run_ok(ToolCommand(kHelper).args({"args"}).args(arguments));
  std::string expected;
  // The helper ends every argument with a null byte, so an empty argument still shows up in the
  // output.
  for (const std::string& argument : arguments) expected += argument + '\0';
  EXPECT_EQ(result.standard_output, expected);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(ProcessRun, ChildSeesOverridesWorkingDirectoryEmptyInputAndNoOtherHandle) {
  // The inherited spelling differs from the override's: it must not stay beside it.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"HOME", nullptr) ||
              ::GetLastError() == ERROR_ENVVAR_NOT_FOUND);
  // Leaves only a differently cased spelling in this process, for the child to inherit beside the
  // HOME override.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"Home", L"C:\\inherited"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"PROCESS_RUN_KEPT", L"kept"));
  // Inheritable, so only the explicit handle list keeps it from the child.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const win32::Handle event(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);

  const TempDir work(L"w\u00F6rk dir");
  const std::string root = win32::to_utf8(work.path().native());
  const CommandResult result =
      run_ok(ToolCommand(kHelper)
                 .env("HOME", root)
                 .env("USERPROFILE", root)
                 .current_dir(work.path())
                 .timeout(milliseconds(30000))  // a child waiting for input would be ended here
                 .args({"probe", std::to_string(reinterpret_cast<std::uintptr_t>(event.get()))}));
  const std::vector<std::string> lines = split(result.standard_output, '\n');
  ASSERT_GE(lines.size(), 3u) << result.standard_output;
  EXPECT_EQ(lines[0], "cwd=" + root);
  EXPECT_EQ(lines[1], "stdin=0");
  EXPECT_EQ(lines[2], "handle=closed");

  std::vector<std::string> homes;
  for (const std::string& line : lines) {
    // The search for '=' starts at index 1, so a name that begins with '=' keeps it. Upper-casing
    // catches every spelling of HOME.
    std::string name = line.substr(0, line.find('=', 1));
    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    if (name == "HOME") homes.push_back(line);
  }
  EXPECT_EQ(homes, std::vector<std::string>{"HOME=" + root});
  EXPECT_NE(std::find(lines.begin(), lines.end(), "USERPROFILE=" + root), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "PROCESS_RUN_KEPT=kept"), lines.end());
  // The suite's own environment is left as it was.
  wchar_t own[64];
  // 12 is the length of "C:\inherited" without its terminator, which is what a successful call
  // returns.
  EXPECT_EQ(::GetEnvironmentVariableW(L"Home", own, 64), 12u);
  EXPECT_EQ(std::wstring(own), L"C:\\inherited");
}

TEST(ProcessRun, CapturesBothStreamsWholeWhenTheyOutgrowThePipes) {
  // One MiB per stream is more than a pipe holds, and the helper alternates 4 KiB writes to the
  // two streams. Both pipes must therefore be drained while the child runs.
  constexpr std::size_t kBytes = 1024 * 1024;
  const CommandResult result = run_ok(
      ToolCommand(kHelper).args({"write", std::to_string(kBytes)}).timeout(milliseconds(60000)));
  std::string output;
  std::string error;
  for (std::size_t i = 0; i < kBytes; ++i) {
    output += static_cast<char>(i % 251);
    error += static_cast<char>((i * 7) % 253);
  }
  // Compared with == inside EXPECT_TRUE, so a mismatch prints the sizes and not a megabyte of
  // bytes.
  EXPECT_TRUE(result.standard_output == output)
      << "stdout: " << result.standard_output.size() << " bytes";
  EXPECT_TRUE(result.standard_error == error)
      << "stderr: " << result.standard_error.size() << " bytes";
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.record.ending, RunEnding::exited);
  EXPECT_EQ(result.record.standard_output_bytes, kBytes);
}

TEST(ProcessRun, TimeLimitEndsTheChildWithExitCodeOneAndKeepsItsOutput) {
  // Long enough for Wine to start the helper; it would sleep for a minute.
  const CommandResult result =
      run_ok(ToolCommand(kHelper).args({"sleep", "60000"}).timeout(milliseconds(8000)));
  EXPECT_EQ(result.exit_code, 1);
  // The run is ended by the 8 s limit, well inside the helper's one-minute sleep, and the
  // "started" line written before that is still captured.
  EXPECT_EQ(result.record.ending, RunEnding::time_limit);
  EXPECT_EQ(result.standard_output, "started\n");
}

TEST(ProcessRun, EndsWhatTheChildLeftBehindAndReportsItAsLeaked) {
  struct Case {
    const char* mode;
    bool holds_pipes;
  };
  for (const Case c : {Case{"spawn-holding", true}, Case{"spawn-detached", false}}) {
    SCOPED_TRACE(c.mode);
    RunRecord record;
    auto outcome = run_to_completion(
        ToolCommand(kHelper).args({c.mode, "60000"}).leak_grace(milliseconds(300)), record);
    ASSERT_TRUE(std::holds_alternative<CommandResult>(outcome));
    const CommandResult& result = std::get<CommandResult>(outcome);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(record.ending, RunEnding::exited);
    // The grandchild's pid comes from the "pid=" line the helper writes, which is matched against
    // the one leaked entry.
    const std::int64_t grandchild = pid_in(result.standard_output);
    ASSERT_NE(grandchild, 0) << result.standard_output;
    ASSERT_EQ(record.leaked.size(), 1u);
    EXPECT_EQ(record.leaked[0].pid, grandchild);
    EXPECT_NE(record.leaked[0].command_line.find("process_child_helper"), std::string::npos)
        << record.leaked[0].command_line;
    EXPECT_TRUE(has_ended(grandchild));
  }
  // Every run's processes were ended with its run: nothing is left for the end.
  EXPECT_TRUE(end_remaining_strays().empty());
}

TEST(ProcessRun, ChildDiesWithTheSuite) {
  const TempDir dir(L"host");
  const std::filesystem::path pid_file = dir.path() / L"child.pid";
  // The host is started outside any job of the test's, so only the job the
  // host's run made can end the child when the host dies.
  std::wstring line =
      L"\"" + kHost.native() + L"\" \"" + kHelper.native() + L"\" \"" + pid_file.native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(::CreateProcessW(kHost.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &info));
  const win32::Handle host(info.hProcess);
  const win32::Handle host_thread(info.hThread);

  std::int64_t child = 0;
  // 600 tries 100 ms apart give about a minute. The helper writes the file through a rename, so a
  // successful read sees the whole number.
  for (int tries = 0; tries < 600 && child == 0; ++tries) {  // up to a minute for Wine
    std::ifstream in(pid_file);
    if (!(in >> child)) ::Sleep(100);
  }
  ASSERT_NE(child, 0) << "the host's child never wrote its pid";
  const win32::Handle child_process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child)));
  ASSERT_TRUE(child_process);
  // A zero-timeout wait that times out means the child is still running before the host is killed.
  EXPECT_EQ(::WaitForSingleObject(child_process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(::TerminateProcess(host.get(), 7));
  // The child must end within 10 s of the host being terminated.
  EXPECT_EQ(::WaitForSingleObject(child_process.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the child outlived the suite";
}

TEST(ProcessRun, CancelBeforeTheStartSpawnsNothingAndDuringTheRunEndsIt) {
  // Manual-reset and created already signalled, so the run sees the cancellation before it starts
  // anything.
  const win32::Handle before(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
  RunRecord record;
  // A program that does not exist: were it spawned, the error would say so.
  auto outcome =
      run_to_completion(ToolCommand(L"C:\\no\\such\\program.exe").cancel_on(before.get()), record);
  ASSERT_TRUE(std::holds_alternative<OsError>(outcome));
  // ERROR_CANCELLED rather than a file-not-found error shows that the missing program was never
  // spawned.
  EXPECT_EQ(std::get<OsError>(outcome).code, ERROR_CANCELLED);
  EXPECT_EQ(record.ending, RunEnding::interrupted);

  const win32::Handle during(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Signals after 3 s, well before both the 50 s limit and the helper's 60 s sleep, so
  // cancellation is what ends the run.
  std::thread setter([&] {
    ::Sleep(3000);
    ::SetEvent(during.get());
  });
  outcome = run_to_completion(ToolCommand(kHelper)
                                  .args({"sleep", "60000"})
                                  .timeout(milliseconds(50000))
                                  .cancel_on(during.get()),
                              record);
  // Joined before any ASSERT can return, since destroying a joinable std::thread calls
  // std::terminate.
  setter.join();
  ASSERT_TRUE(std::holds_alternative<OsError>(outcome));
  EXPECT_EQ(std::get<OsError>(outcome).code, ERROR_CANCELLED);
  EXPECT_EQ(std::get<OsError>(outcome).operation, "wait");
  EXPECT_EQ(record.ending, RunEnding::interrupted);
}

TEST(ProcessRun, StartFailuresCarryTheWindowsError) {
  const TempDir dir(L"start");
  const std::filesystem::path absent = dir.path() / L"absent.exe";
  RunRecord record;
  auto outcome = run_to_completion(ToolCommand(absent), record);
  ASSERT_TRUE(std::holds_alternative<OsError>(outcome));
  const OsError& missing = std::get<OsError>(outcome);
  EXPECT_EQ(missing.code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.operation, "spawn");
  EXPECT_EQ(missing.path, win32::to_utf8(absent.native()));
  EXPECT_EQ(record.ending, RunEnding::not_started);
  EXPECT_EQ(record.error, ERROR_FILE_NOT_FOUND);
  // System text usually ends in a line break, and these expectations require it to be trimmed.
  const std::string message = system_message(missing.code);
  EXPECT_FALSE(message.empty());
  EXPECT_NE(message.back(), '\n');
  EXPECT_NE(message.back(), '\r');

  // A batch file that exists and would run: refused, since cmd.exe would
  // parse the arguments again.
  const std::filesystem::path batch = dir.path() / L"tool.CmD";
  std::ofstream(batch) << "@echo ran\r\n";
  outcome = run_to_completion(ToolCommand(batch).args({"&", "echo", "injected"}), record);
  ASSERT_TRUE(std::holds_alternative<OsError>(outcome));
  EXPECT_EQ(std::get<OsError>(outcome).code, ERROR_NOT_SUPPORTED);
  EXPECT_NE(std::get<OsError>(outcome).operation.find("batch file"), std::string::npos);
  EXPECT_EQ(record.ending, RunEnding::not_started);
}

}  // namespace
}  // namespace fixtures
