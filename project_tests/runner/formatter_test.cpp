// The console formats, fed a known stream of events: what libtest users read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "formatter.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using runner::CaseEnd;
using runner::Verdict;

runner::TestCaseEntry named(std::string_view name) {
  runner::TestCaseEntry entry;
  entry.name = name;
  return entry;
}

const runner::TestCaseEntry kFirst = named("first");
const runner::TestCaseEntry kSecond = named("second");
const runner::TestCaseEntry kThird = named("third");

runner::Totals totals(std::size_t passed, std::size_t failed, std::size_t ignored,
                      std::size_t filtered_out) {
  return {passed, failed, ignored, filtered_out, 1.5s, false};
}

TEST(PrettyFormatter, SeveralThreadsPrintEachLineWhenTheCaseEnds) {
  std::ostringstream out;
  const auto formatter = runner::make_pretty_formatter(out, {false, false});
  formatter->run_started(3);
  formatter->case_started(kFirst);
  formatter->case_started(kSecond);
  formatter->case_running_long(kFirst, 60s);
  formatter->case_ended({&kSecond, Verdict::failed, "two\nlines", 0s});
  formatter->case_started(kThird);
  formatter->case_ended({&kThird, Verdict::ignored, std::nullopt, 0s});
  formatter->case_ended({&kFirst, Verdict::failed, "", 0s});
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
            "failures:\n    first\n    second\n"
            "\ntest result: FAILED. 0 passed; 2 failed; 1 ignored; 0 measured; 4 filtered out; "
            "finished in 1.50s\n\n");
}

TEST(PrettyFormatter, ColourMarksVerdictsAndResult) {
  std::ostringstream out;
  const auto formatter = runner::make_pretty_formatter(out, {true, true});
  formatter->run_started(1);
  formatter->case_started(kFirst);
  formatter->case_ended({&kFirst, Verdict::ok, std::nullopt, 0s});
  formatter->case_started(kSecond);
  formatter->case_ended({&kSecond, Verdict::ignored, "later", 0s});
  formatter->case_started(kThird);
  formatter->case_ended({&kThird, Verdict::failed, "no", 0s});
  formatter->run_ended(totals(1, 1, 1, 0));

  const std::string text = out.str();
  EXPECT_NE(text.find("test first ... \x1b[32mok\x1b[0m\n"), std::string::npos) << text;
  EXPECT_NE(text.find("test second ... \x1b[33mignored, later\x1b[0m\n"), std::string::npos);
  EXPECT_NE(text.find("test third ... \x1b[31mFAILED\x1b[0m\n"), std::string::npos);
  EXPECT_NE(text.find("test result: \x1b[31mFAILED\x1b[0m. 1 passed"), std::string::npos);
}

TEST(TerseFormatter, OneCharacterPerCaseWithProgressEvery88) {
  std::ostringstream out;
  const auto formatter = runner::make_terse_formatter(out, {false, true});
  formatter->run_started(90);
  for (int i = 0; i < 88; ++i) {
    formatter->case_started(kFirst);
    formatter->case_ended({&kFirst, Verdict::ok, std::nullopt, 0s});
  }
  formatter->case_ended({&kSecond, Verdict::ignored, "why", 0s});
  formatter->case_ended({&kThird, Verdict::failed, "broken", 0s});
  formatter->run_ended(totals(88, 1, 1, 0));

  EXPECT_EQ(out.str(), "\nrunning 90 tests\n" + std::string(88, '.') +
                           " 88/90\n"
                           "iF\n"
                           "failures:\n\n"
                           "---- third stdout ----\nbroken\n\n"
                           "failures:\n    third\n"
                           "\ntest result: FAILED. 88 passed; 1 failed; 1 ignored; 0 measured; "
                           "0 filtered out; finished in 1.50s\n\n");
}

TEST(ConsoleFormatters, AnInterruptedRunIsNotOk) {
  for (const bool terse : {false, true}) {
    std::ostringstream out;
    const auto formatter = terse ? runner::make_terse_formatter(out, {false, true})
                                 : runner::make_pretty_formatter(out, {false, true});
    formatter->run_started(2);
    formatter->case_ended({&kFirst, Verdict::ok, std::nullopt, 0s});
    runner::Totals cut_short = totals(1, 0, 0, 0);
    cut_short.interrupted = true;
    formatter->run_ended(cut_short);
    EXPECT_NE(out.str().find("test result: FAILED. 1 passed; 0 failed;"), std::string::npos)
        << out.str();
  }
}

}  // namespace
}  // namespace runner_test
