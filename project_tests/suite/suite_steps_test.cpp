// What a failed case shows of a run: the command line must be one a person
// can paste into a POSIX shell and get the same run.
#include "suite_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "fixtures/files.h"
#include "fixtures/run_record.h"
#include "fixtures/tool_command.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunRecord;

// The working directory's space and single quotes make describe_run quote the cd part of the line.
TEST(DescribedRun, CommandLinePastedIntoAShellRunsTheSameProgramTheSameWay) {
  const test_support::TempDir temp;
  const fs::path work = temp.path() / "work dir 'quoted'";
  fixtures::create_dir_all(work);

  RunRecord run;
  run.program = "/bin/sh";
  // With sh -c, "zero" becomes $0, so the brackets start at "two words"; the following arguments
  // test a space, an apostrophe, a dollar, a glob and a backslash, and none may be expanded.
  run.arguments = {"-c",   R"(printf '[%s]' "$@"; printf '{%s}' "$PWD" "$ODD" "$HOME")",
                   "zero", "two words",
                   "it's", "$HOME",
                   "*",    "back\\slash"};
  run.working_dir = work.string();
  // The overrides must reach the shell exactly: ODD holds quotes and a dollar, and HOME is
  // replaced by a path with a space.
  run.overrides = {{"ODD", "x'y \"z\" $HOME"}, {"HOME", "/sandbox root"}};
  run.time_limit = std::chrono::milliseconds(15000);
  run.ending = fixtures::RunEnding::time_limit;

  const std::string shown = suite::describe_run(run, nullptr);
  ASSERT_TRUE(shown.starts_with("run: cd ")) << shown;
  const std::size_t line_end = shown.find('\n');
  // Drops the five-character "run: " prefix, leaving the shell command up to the end of the first
  // line.
  const std::string pasted = shown.substr(5, line_end - 5);
  EXPECT_NE(shown.find("\n  time limit: 15000 ms"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n  ended: killed by the suite at the time limit after "),
            std::string::npos)
      << shown;

  fixtures::ToolCommand shell("/bin/sh");
  shell.args({"-c", pasted}).timeout(std::chrono::seconds(30));
  auto outcome = fixtures::run_to_completion(std::move(shell));
  ASSERT_TRUE(std::holds_alternative<fixtures::CommandResult>(outcome));
  const fixtures::CommandResult& result = std::get<fixtures::CommandResult>(outcome);
  // A zero status and the exact output show that the printed line, pasted into /bin/sh, reproduces
  // the arguments, directory and environment.
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output, "[two words][it's][$HOME][*][back\\slash]{" + work.string() +
                                        "}{x'y \"z\" $HOME}{/sandbox root}");
}

// The 1000 stderr lines come to 8890 bytes (10 of 7 bytes, 90 of 8 and 900 of 9), more than the 4
// KiB shown, while the 6-byte stdout is shown whole.
TEST(DescribedRun, OutputEndsAreShownWholeUpToALimitAndCutWithAMarkerBeyond) {
  RunRecord run;
  run.program = "/opt/vesk";
  run.ending = fixtures::RunEnding::exited;
  run.exit_code = 3;
  fixtures::CommandResult result;
  result.exit_code = 3;
  result.standard_output = "short\n";
  for (int line = 0; line < 1000; ++line)
    result.standard_error += "line " + std::to_string(line) + "\n";

  const std::string shown = suite::describe_run(run, &result);
  EXPECT_NE(shown.find("\n  ended: exited with code 3 after "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n  stdout (6 bytes):\nshort\n"), std::string::npos) << shown;
  const std::size_t err_at =
      shown.find("\n  stderr (" + std::to_string(result.standard_error.size()) + " bytes):\n[");
  ASSERT_NE(err_at, std::string::npos) << shown;
  // The cut starts at a line, keeps the last line, and shows at most 4 KiB.
  const std::string tail = shown.substr(shown.find("]\n", err_at) + 2);
  EXPECT_TRUE(tail.starts_with("line ")) << tail.substr(0, 40);
  EXPECT_TRUE(tail.ends_with("line 999\n"));
  EXPECT_LE(tail.size(), 4096u);
  EXPECT_NE(shown.find(" bytes before this cut]\n", err_at), std::string::npos);
}

}  // namespace
