// The command line: help, usage errors and unsafe agent names, none of which
// may write anything.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace standin_test {
namespace {

// One help request: the arguments passed to vesk, and a phrase that only the help page for that
// command is expected to print.
struct HelpCase {
  std::vector<std::string> args;
  std::string topic;
};

class Help : public ::testing::TestWithParam<HelpCase> {};

TEST_P(Help, DescribesTheCommandTheStandInAndTheExitCodes) {
  Sandbox box;
  const Outcome run = box.run(GetParam().args);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find(GetParam().topic), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("stand-in for the real vesk"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Exit codes"), std::string::npos) << run.out;
}

// Help is asked for at the top level and after partial commands. The third case shows that --help
// still wins once AGENT and the action are given, and the topic phrase tells which page was
// printed.
INSTANTIATE_TEST_SUITE_P(
    Topics, Help,
    ::testing::Values(HelpCase{{"--help"}, "vesk live start AGENT"},
                      HelpCase{{"poll", "--help"}, "--pulse-interval SECS"},
                      HelpCase{{"poll", "a", "listen", "--help"}, "--pulse-interval SECS"},
                      HelpCase{{"live", "start", "--help"}, "vesk_pending_signoff"},
                      HelpCase{{"live", "psyche-download", "--help"}, "## Pending Commune"}));

// A command line the parser must reject, paired with the exact message expected on the first line.
struct BadLine {
  std::vector<std::string> args;
  std::string problem;  // the whole first line after "vesk: "
};

class UsageError : public ::testing::TestWithParam<BadLine> {};

// Checks the two-line shape of a usage error: the first line of standard error is exactly "vesk: "
// plus the problem, and the next line starts with the usage text. The tree snapshot must match
// afterwards, so rejecting the line writes nothing.
TEST_P(UsageError, NamesTheProblemShowsTheUsageAndExits2) {
  Sandbox box;
  const auto before = tree(box.root);
  const Outcome run = box.run(GetParam().args);

  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "");
  const auto line_end = run.err.find('\n');
  // The assertion stops the test when standard error has no line end, because the substr and
  // compare below depend on a found position.
  ASSERT_NE(line_end, std::string::npos) << run.err;
  EXPECT_EQ(run.err.substr(0, line_end), "vesk: " + GetParam().problem);
  // The compare spans 12 characters, the length of "usage: vesk ", so only the start of the usage
  // line is fixed.
  EXPECT_EQ(run.err.compare(line_end + 1, 12, "usage: vesk "), 0) << run.err;
  EXPECT_EQ(tree(box.root), before);
}

// The number cases show the accepted range of 1 to 31536000. A value joined by '=' is read as the
// option's value, so '3s' is refused for its form rather than as an unknown option. A repeated
// flag is refused rather than taking the later one.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsageError,
    ::testing::Values(
        BadLine{{}, "missing command"}, BadLine{{"frob"}, "unknown command 'frob'"},
        BadLine{{"poll", "a"}, "missing 'listen' after AGENT"},
        BadLine{{"poll", "a", "hear"}, "unknown poll action 'hear' (expected 'listen')"},
        BadLine{{"poll", "a", "listen", "--timeout"}, "option --timeout needs a value"},
        BadLine{{"poll", "a", "listen", "--timeout", "0"},
                "option --timeout wants a whole number of seconds from 1 to 31536000, not '0'"},
        BadLine{{"poll", "a", "listen", "--pulse-interval=3s"},
                "option --pulse-interval wants a whole number of seconds from 1 to 31536000, "
                "not '3s'"},
        BadLine{{"poll", "a", "listen", "--setup", "--setup"}, "option --setup given twice"},
        BadLine{{"poll", "a", "listen", "--period", "3"}, "unknown option '--period'"},
        BadLine{{"live", "stop", "a"},
                "unknown live action 'stop' (expected 'start' or 'psyche-download')"},
        BadLine{{"live", "psyche-download", "a", "b"}, "unexpected argument 'b'"},
        BadLine{{"live", "start", "a", "60"}, "unexpected argument '60'"}));

// Each unsafe name under each command: refused before anything is touched.
class UnsafeAgent : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

// The second parameter indexes the three commands below, so each unsafe name is tried against poll
// listen, psyche-download and live start.
TEST_P(UnsafeAgent, IsRefusedWithExit2AndNothingWritten) {
  Sandbox box;
  const std::string& agent = std::get<0>(GetParam());
  // A drop the unsafe name could reach if it were used in a path.
  write_file(box.claude + "/x-signoff.md", "keep");
  const auto before = tree(box.root);
  const std::vector<std::vector<std::string>> commands = {
      {"poll", agent, "listen", "--setup", "--timeout", "800"},
      {"live", "psyche-download", agent},
      {"live", "start", agent, "--period", "60"}};

  const Outcome run = box.run(commands[static_cast<size_t>(std::get<1>(GetParam()))]);

  EXPECT_EQ(run.code, 2) << run.err;
  // rfind with position 0 can only match at the very start, so this checks that standard error
  // begins with the agent-name complaint.
  EXPECT_EQ(run.err.rfind("vesk: agent name ", 0), 0u) << run.err;
  EXPECT_EQ(tree(box.root), before);
}

// Combine yields 8 names times 3 commands, giving 24 cases. The 129-letter name is one past the
// 128 letters that SafeAgent accepts.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeAgent,
                         ::testing::Combine(::testing::Values("../x", "a/b", ".hidden", "",
                                                              std::string(129, 'a'), "a b",
                                                              "caf\xc3\xa9", "a\nb"),
                                            ::testing::Values(0, 1, 2)));

// 128 letters is the longest name that is accepted. A.b_c-9 shows that capitals, dots,
// underscores, dashes and digits are allowed inside a name, unlike the leading dot of .hidden.
// Each name gets a commune drop and must produce its context file.
TEST(SafeAgent, LongestAndPunctuatedNamesAreAccepted) {
  Sandbox box;
  for (const std::string& agent : {std::string(128, 'a'), std::string("A.b_c-9")}) {
    write_file(box.drop(agent, "commune"), "hi");
    const Outcome run = box.run({"live", "psyche-download", agent});
    EXPECT_EQ(run.code, 0) << agent << ": " << run.err;
    EXPECT_TRUE(exists(box.context_file(agent))) << agent;
  }
}

}  // namespace
}  // namespace standin_test
