// A small test binary for the runner's behaviour as a Windows process.
//   console_probe MARKER_DIR [runner options...]
// Cases that press Ctrl-C do it on the probe's own console (start it with
// one); the runner's after-cases call appends a line to MARKER_DIR\after_cases.
#include <windows.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runner/case_failure.h"
#include "runner/interrupt.h"
#include "runner/run.h"
#include "test_support/files.h"

namespace {

std::filesystem::path g_marker_dir;

void fail(const std::string& text) {
  throw runner::CaseFailure(text);
}

void say(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Ctrl-C to every process on the probe's console, the probe among them, as a
// user's key press would send it.
void press_ctrl_c() {
  if (::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) {
    fail("no console to press Ctrl-C on: error " + std::to_string(::GetLastError()));
  }
}

void presses_ctrl_c() {
  press_ctrl_c();
  if (!runner::is_set_within(runner::interrupt_handle(), std::chrono::seconds(30))) {
    fail("no interrupt came");
  }
  fail("interrupted");
}

// Keeps going after the interrupt, as a case stuck in a long step would.
void presses_ctrl_c_twice() {
  press_ctrl_c();
  if (!runner::is_set_within(runner::interrupt_handle(), std::chrono::seconds(30))) {
    fail("no interrupt came");
  }
  press_ctrl_c();
  ::Sleep(120 * 1000);
}

void sees_interrupt_handle() {
  const HANDLE handle = runner::interrupt_handle();
  if (handle == runner::kNoWaitHandle) fail("no interrupt handle during the run");
  DWORD flags = 0;
  if (::GetHandleInformation(handle, &flags) == 0) fail("the interrupt handle is not a handle");
  if ((flags & HANDLE_FLAG_INHERIT) != 0) fail("the interrupt handle is inherited");
  if (runner::is_set(handle)) fail("interrupted before any interrupt");
}

void passes() {}
void fails() {
  fail("probe failure\nsecond line");
}

runner::TestCaseEntry entry(std::string_view name, runner::RunFunction run) {
  runner::TestCaseEntry made;
  made.name = name;
  made.run = run;
  return made;
}

const std::array kRegistry = {
    entry("presses_ctrl_c", &runner::run_case<&presses_ctrl_c>),
    entry("presses_ctrl_c_twice", &runner::run_case<&presses_ctrl_c_twice>),
    entry("sees_interrupt_handle", &runner::run_case<&sees_interrupt_handle>),
    entry("passes", &runner::run_case<&passes>),
    entry("fails", &runner::run_case<&fails>),
    // Last by name: runs after any other case with one thread.
    entry("z_passes_last", &runner::run_case<&passes>),
};

void after_cases() noexcept {
  test_support::append_to_file(g_marker_dir / "after_cases", "after\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    say("usage: console_probe MARKER_DIR [runner options...]\n");
    return 2;
  }
  g_marker_dir = argv[1];
  std::vector<const char*> args = {argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  runner::BinaryExtension extension;
  extension.after_cases = after_cases;
  return runner::run_tests(kRegistry, static_cast<int>(args.size()), args.data(), extension);
}
