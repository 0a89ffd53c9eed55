/*
 * Checks the run record that the fixtures fill in for each command. Its shell line must replay a
 * run exactly, even for hard bytes. Its ending text must name an exit code, a signal or the
 * suite's time limit. The output tail must cut at a line start or a character boundary. The text
 * and JSON renderings must show the command, ending, captured sizes, leaked processes and stream
 * tails, and the JSON must stay valid for bytes that are not UTF-8.
 */
#include "fixtures/run_record.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "fixtures/files.h"
#include "fixtures/sandbox_home.h"
#include "fixtures/tool_command.h"
#include "test_support.h"
#include "test_support/json.h"

using namespace fixtures;
using namespace process_tests;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The line is pasted into a real shell: the program must get the same
// arguments, directory and overrides, whatever bytes they hold.
TEST(RunRecord, ShellLineReplaysTheRunExactly) {
  const SandboxHome home = make_sandbox_home(helper_path().string());
  const fs::path work = home.path() / "it's a dir $HOME";
  create_dir_all(work);
  // Each argument needs different shell quoting: a single quote, a newline, a variable reference,
  // a lone space, an empty string, and backslash, double quote and star together.
  const std::vector<std::string> arguments = {"argv", "it's", "a\nb", "$HOME", " ", "", "\\'\"*"};
  const CommandResult original = run(cli_command(home).current_dir(work).args(arguments));

  const std::string line = shell_line(original.record);
  const CommandResult replayed = run(ToolCommand("/bin/sh").args({"-c", line}));
  EXPECT_EQ(replayed.standard_output, original.standard_output) << line;
  std::vector<std::string> expected = {helper_path().string()};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  // The helper's argv mode ends every item with a NUL, so the split gives argv[0] (the helper
  // path) followed by the arguments in order.
  EXPECT_EQ(split_at_nul(replayed.standard_output), expected);

  // env would take a program path holding '=' for one more variable.
  const fs::path odd_program = home.path() / "a=b";
  // A link named "a=b" starts the helper through a path that env would read as an assignment.
  fs::create_symlink(helper_path(), odd_program);
  RunRecord odd = original.record;
  odd.program = odd_program.string();
  const std::string odd_line = shell_line(odd);
  // argv[0] is the path as given, so the replay must report the link, not the helper it points to.
  expected.front() = odd.program;
  EXPECT_EQ(split_at_nul(run(ToolCommand("/bin/sh").args({"-c", odd_line})).standard_output),
            expected)
      << odd_line;

  // The same record with only the mode swapped shows the directory the replay runs in.
  RunRecord where = original.record;
  where.arguments = {"cwd"};
  EXPECT_EQ(run(ToolCommand("/bin/sh").args({"-c", shell_line(where)})).standard_output,
            work.string());
  RunRecord environment = original.record;
  environment.arguments = {"env"};
  const std::string listed =
      run(ToolCommand("/bin/sh").args({"-c", shell_line(environment)})).standard_output;
  for (const auto& [name, value] : original.record.overrides) {
    // The NULs on both sides make the match a whole environment entry, not part of a longer one.
    EXPECT_NE(listed.find(std::string(1, '\0') + name + "=" + value + '\0'), std::string::npos)
        << name;
  }
}

TEST(RunRecord, RecordsHowEachRunEnded) {
  struct Case {
    ToolCommand command;
    RunEnding ending;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({helper("exit", "3"), RunEnding::exited, "exited with code 3"});
  cases.push_back({helper("signal", "11"), RunEnding::signalled, "ended by signal SIGSEGV"});
  // Only a prefix is compared, because the elapsed time that ends this text varies between runs.
  cases.push_back({helper("nap", "30000").timeout(200ms), RunEnding::time_limit,
                   "killed by the suite at the time limit of 200 ms after "});
  for (Case& c : cases) {
    // Keeps a limit the case already set and gives the others 30 s, so a broken exit or signal
    // case cannot hang the loop.
    const CommandResult result = run(std::move(
        c.command.timeout(c.command.time_limit().value_or(std::chrono::milliseconds(30000)))));
    EXPECT_EQ(result.record.ending, c.ending) << c.text;
    EXPECT_TRUE(ending_text(result.record).starts_with(c.text)) << ending_text(result.record);
    EXPECT_LE(result.record.started, result.record.ended);
  }

  // Built by hand so that the core-dump suffix is checked without a real crash.
  RunRecord crashed;
  crashed.ending = RunEnding::signalled;
  crashed.signal = SIGSEGV;
  crashed.core_dumped = true;
  EXPECT_EQ(ending_text(crashed), "ended by signal SIGSEGV (core dumped)");
  RunRecord limited;
  limited.ending = RunEnding::time_limit;
  limited.time_limit = 3s;
  // With a 3 s limit and 3004 ms elapsed, the text gives the limit in seconds and the run time in
  // milliseconds.
  limited.ended = limited.started + 3004ms;
  EXPECT_EQ(ending_text(limited), "killed by the suite at the time limit of 3 s after 3004 ms");
}

TEST(RunRecord, TailKeepsTheLastLinesAndSaysWhatWasCut) {
  EXPECT_EQ(tail_of("short\n", 4096), "short\n");
  // The input is 24 bytes. Its last 12 bytes are "econd\nthird\n", and the first line start inside
  // them leaves "third\n", so 24 - 6 = 18 bytes are reported as cut.
  EXPECT_EQ(tail_of("first line\nsecond\nthird\n", 12),
            "[... 18 earlier bytes not shown ...]\nthird\n");
  // No line start in reach: cut at a character boundary, never inside one.
  EXPECT_EQ(tail_of("x\xC3\xA9\xC3\xA9", 3), "[... 3 earlier bytes not shown ...]\n\xC3\xA9");
  const std::string big(100000, 'a');
  // The one-argument form keeps about 4096 bytes; the extra 64 allow for the cut marker.
  EXPECT_LE(tail_of(big + "\nend\n").size(), 4096u + 64u);
}

TEST(RunRecord, RenderingShowsTheCommandEndingCountsLeaksAndTails) {
  const SandboxHome home = make_sandbox_home(helper_path().string());
  // The helper's "leak" mode exits at once, but its grandchild keeps the pipes and writes "late
  // words" later. The expected text shows those words captured and the grandchild listed as leaked
  // with its command line.
  const CommandResult result = run(cli_command(home).args({"leak", "30000"}).leak_grace(2s));
  const std::string text = render_run(result.record, result.standard_output, result.standard_error);
  // HOME is the first override, so the command starts with it.
  for (const std::string& part : std::vector<std::string>{
           "command: env 'HOME=" + home.path().string() + "' ", "ended: exited with code 0\n",
           "time limit: none\n",
           "captured: stdout " + std::to_string(result.standard_output.size()) + " bytes",
           "leaked: pid " + std::to_string(grandchild_in(result.standard_output)) + " (" +
               helper_path().string() + " leak 30000)",
           "--- stdout (last lines) ---\ngrandchild ", "late words\n--- stderr"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
  }

  const test_support::JsonValue json = test_support::parse_json(run_json(result.record));
  EXPECT_EQ(json.at("program").string(), helper_path().string());
  // Only "leak" and "30000"; the program is not counted among the arguments.
  EXPECT_EQ(json.at("arguments").array().size(), 2u);
  EXPECT_EQ(json.at("ending").string(), "exited");
  EXPECT_EQ(json.at("exit_code").number(), 0);
  EXPECT_EQ(json.at("leaked").array().size(), 1u);
  // Overrides are pairs of name and value, and the first pair's value is the home path.
  EXPECT_EQ(json.at("overrides").array().at(0).array().at(1).string(), home.path().string());
}

// Bytes that are no UTF-8 still make valid JSON.
TEST(RunRecord, JsonStaysValidForAnyBytes) {
  RunRecord record;
  record.program = "/opt/ve\xFFsk\n\"q\"";
  record.arguments = {"\x01", "\\"};
  const test_support::JsonValue json = test_support::parse_json(run_json(record));
  // The invalid byte turns into the replacement character, while the newline and quotes come back
  // unchanged through JSON escaping.
  EXPECT_EQ(json.at("program").string(), "/opt/ve\xEF\xBF\xBDsk\n\"q\"");
  EXPECT_EQ(json.at("arguments").array().at(0).string(), "\x01");
  EXPECT_EQ(json.at("arguments").array().at(1).string(), "\\");
}

}  // namespace
