// The console formats, fed a known stream of events: what libtest users read,
// byte for byte as a libtest binary prints it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "formatter.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using runner::CaseEnd;
using runner::Verdict;

// Sets only the name; the run function stays at its default, which these formatter tests never
// call.
runner::TestCaseEntry named(std::string_view name) {
  runner::TestCaseEntry entry;
  entry.name = name;
  return entry;
}

// ended stores a pointer to the entry, so the entries live at namespace scope to outlast each
// formatter.
const runner::TestCaseEntry kFirst = named("first");
const runner::TestCaseEntry kSecond = named("second");
const runner::TestCaseEntry kThird = named("third");

// A failed case's block is its message plus a newline, so "two\nlines" becomes "two\nlines\n" and
// an empty message becomes "\n"; the other verdicts keep an empty block.
CaseEnd ended(const runner::TestCaseEntry& entry, Verdict verdict,
              std::optional<std::string> message = std::nullopt, runner::Seconds time = 0s) {
  CaseEnd end;
  end.entry = &entry;
  end.verdict = verdict;
  end.message = std::move(message);
  end.time = time;
  if (verdict == Verdict::failed) end.block = end.message.value_or("") + "\n";
  return end;
}

// Empties the block and sets the time-limit flag, so the case is listed under the time-limit
// failures instead of getting a stdout block.
CaseEnd too_slow(const runner::TestCaseEntry& entry, runner::Seconds time) {
  CaseEnd end = ended(entry, Verdict::failed, std::nullopt, time);
  end.block.clear();
  end.time_limit_exceeded = true;
  return end;
}

// time is fixed at 1.5 s, so each summary ends in "finished in 1.50s".
runner::Totals totals(std::size_t passed, std::size_t failed, std::size_t ignored,
                      std::size_t filtered_out) {
  runner::Totals made;
  made.passed = passed;
  made.failed = failed;
  made.ignored = ignored;
  made.filtered_out = filtered_out;
  made.time = 1.5s;
  return made;
}

runner::FormatterSettings settings(bool color, bool single_thread) {
  runner::FormatterSettings made;
  made.color = color;
  made.single_thread = single_thread;
  return made;
}

// Two blank lines between the last block and the second "failures:", names
// sorted; blocks sorted by name too (libtest: finishing order, kept on purpose).
TEST(PrettyFormatter, SeveralThreadsPrintEachLineWhenTheCaseEnds) {
  // With single_thread false, "test NAME ... VERDICT" is written only when the case ends. The
  // summary numbers come from the Totals passed in rather than from the cases seen, hence 4
  // filtered out. first's empty message gives a header, its "\n" block and the blank separator
  // line.
  std::ostringstream out;
  const auto formatter = runner::make_pretty_formatter(out, settings(false, false));
  // No seed, so the header has no shuffle-seed note.
  formatter->run_started(3, std::nullopt);
  formatter->case_started(kFirst);
  formatter->case_started(kSecond);
  // Produces the "has been running for over 60 seconds" line, which appears before any verdict.
  formatter->case_running_long(kFirst, 60s);
  formatter->case_ended(ended(kSecond, Verdict::failed, "two\nlines"));
  formatter->case_started(kThird);
  formatter->case_ended(ended(kThird, Verdict::ignored));
  formatter->case_ended(ended(kFirst, Verdict::failed, ""));
  formatter->run_ended(totals(0, 2, 1, 4));

  EXPECT_EQ(out.str(),
            "\nrunning 3 tests\n"
            "test first has been running for over 60 seconds\n"
            "test second ... FAILED\n"
            "test third ... ignored\n"
            "test first ... FAILED\n"
            "\nfailures:\n\n"
            "---- first stdout ----\n\n\n"
            "---- second stdout ----\ntwo\nlines\n\n"
            "\nfailures:\n    first\n    second\n"
            "\ntest result: FAILED. 0 passed; 2 failed; 1 ignored; 0 measured; 4 filtered out; "
            "finished in 1.50s\n\n");
}

TEST(PrettyFormatter, ColourMarksVerdictsAndResult) {
  std::ostringstream out;
  // Colour on: ok is green (32), ignored yellow (33) with its message appended after a comma,
  // FAILED red (31), each closed by a reset (0).
  const auto formatter = runner::make_pretty_formatter(out, settings(true, true));
  formatter->run_started(1, std::nullopt);
  formatter->case_started(kFirst);
  formatter->case_ended(ended(kFirst, Verdict::ok));
  formatter->case_started(kSecond);
  formatter->case_ended(ended(kSecond, Verdict::ignored, "later"));
  formatter->case_started(kThird);
  formatter->case_ended(ended(kThird, Verdict::failed, "no"));
  formatter->run_ended(totals(1, 1, 1, 0));

  const std::string text = out.str();
  EXPECT_NE(text.find("test first ... \x1b[32mok\x1b[0m\n"), std::string::npos) << text;
  EXPECT_NE(text.find("test second ... \x1b[33mignored, later\x1b[0m\n"), std::string::npos);
  EXPECT_NE(text.find("test third ... \x1b[31mFAILED\x1b[0m\n"), std::string::npos);
  EXPECT_NE(text.find("test result: \x1b[31mFAILED\x1b[0m. 1 passed"), std::string::npos);
}

// --show-output lists the passed cases; --report-time adds durations to the
// cases that ran; --ensure-time failures get their own verdict and section; a
// shuffled run names its seed.
TEST(PrettyFormatter, SuccessesTimesAndTimeFailures) {
  // Ignored cases get no duration, and durations show three decimals: 0.0123 s prints as <0.012s>.
  // first ends twice but the successes list holds it once, from its ok ending. The successes
  // blocks are empty, so the two "successes:" headers follow each other directly.
  std::ostringstream out;
  runner::FormatterSettings look = settings(false, true);
  look.show_output = true;
  look.report_time = true;
  const auto formatter = runner::make_pretty_formatter(out, look);
  // A seed of 42 adds "(shuffle seed: 42)" to the header.
  formatter->run_started(4, 42);
  formatter->case_started(kThird);
  formatter->case_ended(ended(kThird, Verdict::ok, std::nullopt, 0.0123s));
  formatter->case_started(kFirst);
  formatter->case_ended(ended(kFirst, Verdict::ignored, "later"));
  formatter->case_started(kSecond);
  formatter->case_ended(too_slow(kSecond, 2.5s));
  formatter->case_started(kFirst);
  formatter->case_ended(ended(kFirst, Verdict::ok, std::nullopt, 1s));
  formatter->run_ended(totals(2, 1, 1, 0));

  EXPECT_EQ(out.str(),
            "\nrunning 4 tests (shuffle seed: 42)\n"
            "test third ... ok <0.012s>\n"
            "test first ... ignored, later\n"
            "test second ... FAILED (time limit exceeded) <2.500s>\n"
            "test first ... ok <1.000s>\n"
            "\nsuccesses:\n"
            "\nsuccesses:\n    first\n    third\n"
            "\nfailures (time limit exceeded):\n"
            "\nfailures (time limit exceeded):\n    second\n"
            "\ntest result: FAILED. 2 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; "
            "finished in 1.50s\n\n");
}

// Thresholds are inclusive: 0.4 s is below both and stays uncoloured, 0.5 s reaches the first and
// turns yellow, and 1 s reaches the second and turns red. Calling case_ended without run_started
// is accepted.
TEST(PrettyFormatter, DurationColourFollowsTheThresholds) {
  std::ostringstream out;
  runner::FormatterSettings look = settings(true, false);
  look.report_time = true;
  look.time_threshold = {0.5s, 1s};
  const auto formatter = runner::make_pretty_formatter(out, look);
  formatter->case_ended(ended(kFirst, Verdict::ok, std::nullopt, 0.4s));
  formatter->case_ended(ended(kSecond, Verdict::ok, std::nullopt, 0.5s));
  formatter->case_ended(ended(kThird, Verdict::ok, std::nullopt, 1s));
  const std::string text = out.str();
  EXPECT_NE(text.find("test first ... \x1b[32mok\x1b[0m <0.400s>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[32mok\x1b[0m\x1b[33m <0.500s>\x1b[0m\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[32mok\x1b[0m\x1b[31m <1.000s>\x1b[0m\n"), std::string::npos) << text;
}

// A failed case gets a line of its own; the progress count ends the marks
// before it, and comes after every 87 marks of a line.
TEST(TerseFormatter, FailuresOnTheirOwnLinesAndProgressCounts) {
  // The lone first mark is ended by " 1/92" because a failure follows. Then 1 + 2 + 87 = 90 cases
  // give " 90/92" after 87 marks, and the 88th ok plus the ignored case leave ".i" open, which the
  // "\n" beginning "failures:" ends.
  std::ostringstream out;
  const auto formatter = runner::make_terse_formatter(out, settings(false, true));
  formatter->run_started(92, std::nullopt);
  formatter->case_ended(ended(kFirst, Verdict::ok));
  formatter->case_ended(ended(kSecond, Verdict::failed, "broken"));
  formatter->case_ended(ended(kThird, Verdict::failed, "also"));
  for (int i = 0; i < 88; ++i) formatter->case_ended(ended(kFirst, Verdict::ok));
  formatter->case_ended(ended(kFirst, Verdict::ignored, "why"));
  formatter->run_ended(totals(89, 2, 1, 0));

  EXPECT_EQ(out.str(),
            "\nrunning 92 tests\n"
            ". 1/92\n"
            "second --- FAILED\n"
            "third --- FAILED\n" +
                std::string(87, '.') + " 90/92\n" +
                ".i"
                "\nfailures:\n\n"
                "---- second stdout ----\nbroken\n\n"
                "---- third stdout ----\nalso\n\n"
                "\nfailures:\n    second\n    third\n"
                "\ntest result: FAILED. 89 passed; 2 failed; 1 ignored; 0 measured; "
                "0 filtered out; finished in 1.50s\n\n");
}

// A single case reads "1 test", and the ignore message is printed after the summary line rather
// than beside the mark.
TEST(TerseFormatter, ALoneIgnoredCaseSaysWhy) {
  std::ostringstream out;
  const auto formatter = runner::make_terse_formatter(out, settings(false, true));
  formatter->run_started(1, std::nullopt);
  formatter->case_ended(ended(kFirst, Verdict::ignored, "later"));
  formatter->run_ended(totals(0, 0, 1, 8));
  EXPECT_EQ(out.str(),
            "\nrunning 1 test\n"
            "i\n"
            "test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 8 filtered out; "
            "finished in 1.50s\n\n"
            "test: first, ignore_message: later\n\n");
}

// The totals report no failures, yet the interrupted flag alone makes both console formats print
// FAILED.
TEST(ConsoleFormatters, AnInterruptedRunIsNotOk) {
  for (const bool terse : {false, true}) {
    std::ostringstream out;
    const auto formatter = terse ? runner::make_terse_formatter(out, settings(false, true))
                                 : runner::make_pretty_formatter(out, settings(false, true));
    formatter->run_started(2, std::nullopt);
    formatter->case_ended(ended(kFirst, Verdict::ok));
    runner::Totals cut_short = totals(1, 0, 0, 0);
    cut_short.interrupted = true;
    formatter->run_ended(cut_short);
    EXPECT_NE(out.str().find("test result: FAILED. 1 passed; 0 failed;"), std::string::npos)
        << out.str();
  }
}

// Only case endings produce output; run_started and run_ended write nothing. An ignore message
// comes before the name ("ignored: later third"), and without one the line is "ignored third".
TEST(LogFormatter, OneLinePerCaseAsLibtestLogs) {
  std::ostringstream out;
  const auto formatter = runner::make_log_formatter(out, false);
  formatter->run_started(5, std::nullopt);
  formatter->case_ended(ended(kFirst, Verdict::ok));
  formatter->case_ended(ended(kSecond, Verdict::failed, "no"));
  formatter->case_ended(too_slow(kSecond, 3s));
  formatter->case_ended(ended(kThird, Verdict::ignored, "later"));
  formatter->case_ended(ended(kThird, Verdict::ignored));
  formatter->run_ended(totals(1, 2, 2, 0));
  EXPECT_EQ(out.str(),
            "ok first\nfailed second\nfailed (time limit exceeded) second\n"
            "ignored: later third\nignored third\n");
}

// Durations round to three decimals, so 0.0004 s prints as <0.000s>; ignored cases get none.
TEST(LogFormatter, DurationsWithReportTime) {
  std::ostringstream out;
  const auto formatter = runner::make_log_formatter(out, true);
  formatter->case_ended(ended(kFirst, Verdict::ok, std::nullopt, 0.0004s));
  formatter->case_ended(too_slow(kSecond, 0.05s));
  formatter->case_ended(ended(kThird, Verdict::ignored));
  EXPECT_EQ(out.str(),
            "ok first <0.000s>\nfailed (time limit exceeded) second <0.050s>\nignored third\n");
}

}  // namespace
}  // namespace runner_test
