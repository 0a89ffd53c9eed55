// The command line and the environment block a Windows child is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/process_command_line.h"
#include "platform/windows/process_environment.h"

namespace fixtures {
namespace {

// An argument and the exact text expected for it on the command line.
struct QuotingCase {
  std::string argument;
  std::string quoted;
};

TEST(CommandLine, QuotesEachArgumentByTheRuntimeRules) {
  const std::vector<QuotingCase> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"with space", "\"with space\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"\"", R"("\"")"},
      // Backslashes are literal unless a quote follows them.
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {R"(a\\b)", R"(a\\b)"},
      // Before an escaped quote: doubled, plus the quote's own escape.
      {R"(back\"slash)", R"("back\\\"slash")"},
      // Before the closing quote: doubled, so the quote still closes.
      {R"(trailing space\ )", R"("trailing space\ ")"},
      {R"(dir with space\)", R"("dir with space\\")"},
      {R"(dir\\ x\\)", R"("dir\\ x\\\\")"},
  };
  for (const QuotingCase& c : cases) {
    EXPECT_EQ(quoted_argument(c.argument), c.quoted) << "argument: " << c.argument;
  }
}

TEST(CommandLine, ProgramInQuotesThenArguments) {
  // The program is always quoted, and UTF-8 arguments come out as the matching wide characters.
  EXPECT_EQ(command_line_of(L"C:\\Program Files\\vesk.exe", {"poll", "", "a b"}),
            L"\"C:\\Program Files\\vesk.exe\" poll \"\" \"a b\"");
  EXPECT_EQ(command_line_of(L"C:\\x\\v.exe", {"\xC3\xBC"}), L"\"C:\\x\\v.exe\" \u00FC");
}

TEST(CommandLine, BatchFilesAreKnownInAnyCase) {
  EXPECT_TRUE(is_batch_file(L"C:\\x\\run.bat"));
  EXPECT_TRUE(is_batch_file(L"C:\\x\\run.CmD"));
  EXPECT_FALSE(is_batch_file(L"C:\\x\\run.exe"));
  // Only the final extension counts, so ".cmd" in a directory name or ".cmdx" is not a batch file.
  EXPECT_FALSE(is_batch_file(L"C:\\x.cmd\\run"));
  EXPECT_FALSE(is_batch_file(L"C:\\x\\run.cmdx"));
}

// Inherited entries, overrides in order, and the merged list expected.
struct MergeCase {
  const char* what;
  std::vector<std::wstring> inherited;
  WideOverrides overrides;
  std::vector<std::wstring> merged;
};

// Sorting is ordinal on upper-cased names. '=' (0x3D) sorts before letters, which sort before '_'
// (0x5F), so "=C:" comes first.
TEST(EnvironmentMerge, ReplacesByNameInAnyCaseAndSortsAsWindowsDoes) {
  const std::vector<MergeCase> cases = {
      {"an override replaces the inherited name in another case",
       {L"Home=C:\\old", L"PATH=C:\\bin"},
       {{L"HOME", L"C:\\sandbox"}},
       {L"HOME=C:\\sandbox", L"PATH=C:\\bin"}},
      {"every inherited spelling of the name goes",
       {L"home=1", L"HOME=2", L"Other=3"},
       {{L"Home", L"4"}},
       {L"Home=4", L"Other=3"}},
      {"a later override of the same name in another case wins",
       {},
       {{L"Home", L"first"}, {L"HOME", L"second"}},
       {L"HOME=second"}},
      {"nothing else is removed; values keep their '=' and case",
       {L"X=a=b", L"y=MiXeD"},
       {{L"QEL_HOME", L"C:\\s\\.qel"}},
       {L"QEL_HOME=C:\\s\\.qel", L"X=a=b", L"y=MiXeD"}},
      {"drive directories stay, named with their leading '='",
       {L"Path=p", L"=C:=C:\\work"},
       {{L"=C:", L"C:\\other"}},
       {L"=C:=C:\\other", L"Path=p"}},
      {"ordinal on upper case: 'a' (A, 0x41) before '_' (0x5F), 'b' before 'C'",
       {L"_X=1", L"a=2", L"C=3", L"b=4"},
       {},
       {L"a=2", L"b=4", L"C=3", L"_X=1"}},
  };
  for (const MergeCase& c : cases) {
    EXPECT_EQ(merged_environment(c.inherited, c.overrides), c.merged) << c.what;
  }
}

TEST(EnvironmentMerge, BlockEndsEachEntryAndItselfWithANull) {
  // Each entry ends with a null and the block ends with one more. An empty list still gives two
  // nulls, so the length has to be passed explicitly.
  EXPECT_EQ(environment_block({L"A=1", L"B=2"}), std::wstring(L"A=1\0B=2\0\0", 9));
  EXPECT_EQ(environment_block({}), std::wstring(L"\0\0", 2));
}

}  // namespace
}  // namespace fixtures
