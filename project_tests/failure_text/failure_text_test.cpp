/*
 * Unit tests for the fixtures' failure-text helpers: lossy UTF-8 decoding and validity, quoted
 * debug forms of texts, lists and paths, exit-code rendering, and the texts that assert_equal,
 * fail, must_succeed and fail_setup stop with. Parameterized suites pair input bytes with the
 * exact expected output. failure_of runs a step, catches the CaseFailure and hands back its text,
 * so each test compares whole strings. The platform messages expected here are glibc's strerror
 * texts.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "fixtures/failure_text.h"
#include "fixtures/os_error.h"
#include "runner/case_failure.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// U+FFFD in UTF-8.
#define FFFD "\xEF\xBF\xBD"

// The text a CaseFailure carries, or a note that none was thrown.
template <typename F>
std::string failure_of(F&& step) {
  // Any exception other than CaseFailure escapes and fails the test. A step that throws nothing
  // returns a marker text that cannot match any expected failure.
  try {
    step();
  } catch (const runner::CaseFailure& failure) {
    // Every CaseFailure must report the same text through what() as through text().
    EXPECT_STREQ(failure.what(), failure.text().c_str());
    return failure.text();
  }
  return "<no CaseFailure>";
}

// valid is what is_valid_utf8 must say; it is false exactly where decoded differs from bytes.
struct LossyCase {
  std::string bytes;
  std::string decoded;
  bool valid;
};

// gtest names a failing case by its escaped input bytes alone.
void PrintTo(const LossyCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.bytes);
}

class LossyDecoding : public ::testing::TestWithParam<LossyCase> {};

// Example: in "\xE2\x82" "A", E2 82 is a valid start of a three-byte sequence that 'A' cuts short,
// so both bytes give one U+FFFD. In "\xC0\x80", C0 can never start a sequence, so it is replaced
// alone, and then 80, a lone continuation byte, gets a second U+FFFD.
TEST_P(LossyDecoding, EachMaximalInvalidSubsequenceBecomesOneReplacement) {
  const auto& c = GetParam();
  EXPECT_EQ(fixtures::decode_lossy(c.bytes), c.decoded);
  EXPECT_EQ(fixtures::is_valid_utf8(c.bytes), c.valid);
}

// The second-byte ranges of the standard decide where a sequence is cut. E0 needs A0–BF, so E0 80
// 80 gives three replacements. ED needs 80–9F, which rules out surrogates such as ED A0 80. F4
// needs 80–8F, which rules out F4 90 past U+10FFFF.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LossyDecoding,
    ::testing::Values(
        // Valid text passes through byte for byte, NUL and U+FFFD included.
        LossyCase{"", "", true}, LossyCase{"plain ascii", "plain ascii", true},
        LossyCase{"a\0b"s, "a\0b"s, true},
        LossyCase{"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
                  "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true},
        LossyCase{"\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF", true},  // U+0080, U+07FF
        LossyCase{"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80",
                  true},  // U+0800, U+D7FF, U+E000
        LossyCase{"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                  true},  // U+10000, U+10FFFF
        LossyCase{FFFD, FFFD, true},
        // Truncated sequences, at the end and before another character.
        LossyCase{"\xC3", FFFD, false},
        LossyCase{"\xC3"
                  "A",
                  FFFD "A", false},
        LossyCase{"\xE2", FFFD, false}, LossyCase{"\xE2\x82", FFFD, false},
        LossyCase{"\xE2\x82"
                  "A",
                  FFFD "A", false},
        LossyCase{"\xE0\xA0", FFFD, false}, LossyCase{"\xF0", FFFD, false},
        LossyCase{"\xF0\x9F", FFFD, false}, LossyCase{"\xF0\x9F\x98", FFFD, false},
        LossyCase{"\xF0\x9F\x98"
                  "A",
                  FFFD "A", false},
        LossyCase{"\xF1\x80\x80 x", FFFD " x", false},
        LossyCase{"\xE2\x82\xE2\x82\xAC", FFFD "\xE2\x82\xAC", false},  // cut off by a new lead
        LossyCase{"\xF0\x9F\x98\xC3\xA9", FFFD "\xC3\xA9", false},
        // Overlong forms: the lead is rejected alone, then each continuation.
        LossyCase{"\xC0\x80", FFFD FFFD, false}, LossyCase{"\xC1\xBF", FFFD FFFD, false},
        LossyCase{"\xE0\x80\x80", FFFD FFFD FFFD, false},
        LossyCase{"\xE0\x9F\xBF", FFFD FFFD FFFD, false},
        LossyCase{"\xF0\x80\x80\x80", FFFD FFFD FFFD FFFD, false},
        LossyCase{"\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD, false},
        // Surrogates.
        LossyCase{"\xED\xA0\x80", FFFD FFFD FFFD, false},
        LossyCase{"\xED\xBF\xBF", FFFD FFFD FFFD, false},
        // Past U+10FFFF, and bytes that never start a sequence.
        LossyCase{"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD, false},
        LossyCase{"\xF5\x80\x80\x80", FFFD FFFD FFFD FFFD, false},
        LossyCase{"\xF8\x88\x80\x80\x80", FFFD FFFD FFFD FFFD FFFD, false},
        LossyCase{"\xFE\xFF", FFFD FFFD, false},
        // Lone continuation bytes, each on its own.
        LossyCase{"\x80", FFFD, false}, LossyCase{"\xBF\x80\xBF", FFFD FFFD FFFD, false},
        LossyCase{"A\x80"
                  "B",
                  "A" FFFD "B", false},
        LossyCase{"\xC3\xA9\xA9", "\xC3\xA9" FFFD, false},
        // A replaced sequence takes three bytes, so offsets after it move.
        LossyCase{"\xFF"
                  "ok\xE2\x82"
                  "end",
                  FFFD "ok" FFFD "end", false}));

// Offsets move by three bytes per replacement. A lone 80 and the cut-off F0 9F 98 each become one
// U+FFFD, so X lands at index 3.
TEST(LossyDecoding, ReplacementShiftsLaterOffsetsByItsOwnWidth) {
  // One byte becomes three; three bytes stay three; four become three.
  EXPECT_EQ(fixtures::decode_lossy("\x80"
                                   "X")
                .find('X'),
            3u);
  EXPECT_EQ(fixtures::decode_lossy("\xF0\x9F\x98"
                                   "X")
                .find('X'),
            3u);
  // F4 90 80 80 gives four replacements, since F4 is rejected alone and each continuation byte
  // after it too, so X lands at 4 × 3 = 12.
  EXPECT_EQ(fixtures::decode_lossy("\xF4\x90\x80\x80"
                                   "X")
                .find('X'),
            12u);
}

struct DebugCase {
  std::string text;
  std::string debug;
};

void PrintTo(const DebugCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class DebugText : public ::testing::TestWithParam<DebugCase> {};

TEST_P(DebugText, QuotesAndEscapesControlCharacters) {
  EXPECT_EQ(fixtures::debug_text(GetParam().text), GetParam().debug);
}

// Controls are judged per code point, not per byte: C2 85 is U+0085 and escaped, while E2 82 85 is
// U+2085 and left as it is.
INSTANTIATE_TEST_SUITE_P(
    Texts, DebugText,
    ::testing::Values(
        DebugCase{"", R"("")"}, DebugCase{"plain text", R"("plain text")"},
        DebugCase{R"(say "hi")", R"("say \"hi\"")"}, DebugCase{R"(C:\dir\)", R"("C:\\dir\\")"},
        DebugCase{"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"}, DebugCase{"a\0b"s, R"("a\0b")"},
        DebugCase{"'single'", R"("'single'")"},
        // Other C0 controls, DEL and the C1 controls: lower-case hex, no zero padding.
        DebugCase{"\x01", R"("\u{1}")"}, DebugCase{"\x08\x0B\x0C", R"("\u{8}\u{b}\u{c}")"},
        DebugCase{"\x10\x1F", R"("\u{10}\u{1f}")"}, DebugCase{"\x1B[0m", R"("\u{1b}[0m")"},
        DebugCase{"\x7F", R"("\u{7f}")"}, DebugCase{"\xC2\x80", R"("\u{80}")"},
        DebugCase{"x\xC2\x85y", R"("x\u{85}y")"}, DebugCase{"\xC2\x9F", R"("\u{9f}")"},
        // Printable non-ASCII stays as it is, including neighbours of the C1 range.
        DebugCase{"\xC2\xA0", "\"\xC2\xA0\""},                                  // no-break space
        DebugCase{"\xC3\xA9\xC3\x85\xC4\x80", "\"\xC3\xA9\xC3\x85\xC4\x80\""},  // é Å Ā
        DebugCase{"\xE2\x80\x94", "\"\xE2\x80\x94\""},                          // em dash
        DebugCase{"\xE2\x82\x85", "\"\xE2\x82\x85\""},  // ends in 0x85, not a control
        DebugCase{"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        // Bytes that are not UTF-8 show as U+FFFD.
        DebugCase{"a\xFF"
                  "b",
                  "\"a" FFFD "b\""}));

// An empty list is "[]". Each element is in its debug form, joined by ", " inside brackets.
TEST(DebugList, TextsAreDebugFormsJoinedByCommaSpace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(fixtures::debug_list(V{}), "[]");
  EXPECT_EQ(fixtures::debug_list(V{""}), R"([""])");
  EXPECT_EQ(fixtures::debug_list(V{"one"}), R"(["one"])");
  EXPECT_EQ(fixtures::debug_list(V{"a \"q\"", "b\n", "\x1B"}), R"(["a \"q\"", "b\n", "\u{1b}"])");
}

// Paths follow the same rules applied to their native bytes, so an invalid byte such as FF still
// shows as U+FFFD.
TEST(DebugList, PathsAreDebugFormsJoinedByCommaSpace) {
  using V = std::vector<fs::path>;
  EXPECT_EQ(fixtures::debug_list(V{}), "[]");
  EXPECT_EQ(fixtures::debug_list(V{"/tmp/s/work/.claude/a-1-2-commune.md"}),
            R"(["/tmp/s/work/.claude/a-1-2-commune.md"])");
  EXPECT_EQ(fixtures::debug_list(V{"/a/\"q\"\\b", "rel/x\ty", "/bad\xFF"}),
            "[\"/a/\\\"q\\\"\\\\b\", \"rel/x\\ty\", \"/bad" FFFD "\"]");
}

// Every int is rendered as Some(n), the extremes included; only nullopt gives None.
TEST(ExitCode, RendersSomeOrNone) {
  EXPECT_EQ(fixtures::render_exit_code(0), "Some(0)");
  EXPECT_EQ(fixtures::render_exit_code(-1), "Some(-1)");
  EXPECT_EQ(fixtures::render_exit_code(101), "Some(101)");
  EXPECT_EQ(fixtures::render_exit_code(INT32_MAX), "Some(2147483647)");
  EXPECT_EQ(fixtures::render_exit_code(INT32_MIN), "Some(-2147483648)");
  EXPECT_EQ(fixtures::render_exit_code(std::nullopt), "None");
}

// The message is followed by "  left: " and " right: " on their own lines, padded so that both
// colons line up. equality_failure_text returns the same text without throwing.
TEST(Equality, MismatchStopsWithTheLayout) {
  const std::string expected =
      "assertion `left == right` failed: exit code of vesk scan\n"
      "  left: Some(1)\n"
      " right: Some(0)";
  EXPECT_EQ(
      failure_of([] { fixtures::assert_equal("Some(1)", "Some(0)", "exit code of vesk scan"); }),
      expected);
  EXPECT_EQ(fixtures::equality_failure_text("Some(1)", "Some(0)", "exit code of vesk scan"),
            expected);
  // Values are inserted as given, even when they hold line breaks.
  EXPECT_EQ(failure_of([] { fixtures::assert_equal("\"a\"\nb", "", ""); }),
            "assertion `left == right` failed: \n  left: \"a\"\nb\n right: ");
}

// Equal values never throw, even when both values and the message are empty.
TEST(Equality, EqualValuesPass) {
  EXPECT_NO_THROW(fixtures::assert_equal("Some(0)", "Some(0)", "exit code"));
  EXPECT_NO_THROW(fixtures::assert_equal("", "", ""));
}

// fail carries its text unchanged, with no prefix, and the empty text too.
TEST(PlainFailure, CarriesTheTextAlone) {
  EXPECT_EQ(failure_of([] { fixtures::fail("no commune event in [\"x\"]"); }),
            "no commune event in [\"x\"]");
  EXPECT_EQ(failure_of([] { fixtures::fail(""); }), "");
}

// On success the held value is returned, including a move-only one. On an OsError the text becomes
// "TEXT: Os { ... }", with the system message and a quoted path whose invalid bytes show as
// U+FFFD.
TEST(MustSucceed, ReturnsTheValueOrStopsWithTextAndDebugForm) {
  EXPECT_EQ(fixtures::must_succeed(std::variant<int, fixtures::OsError>(7), "unused"), 7);
  auto owned = fixtures::must_succeed(
      std::variant<std::unique_ptr<int>, fixtures::OsError>(std::make_unique<int>(5)), "unused");
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(*owned, 5);

  EXPECT_EQ(failure_of([] {
              fixtures::must_succeed(std::variant<int, fixtures::OsError>(
                                         fixtures::OsError{2, "spawn", "/opt/x/vesk"}),
                                     "failed to start vesk");
            }),
            "failed to start vesk: Os { code: 2, message: \"No such file or directory\", "
            "operation: \"spawn\", path: \"/opt/x/vesk\" }");
  EXPECT_EQ(failure_of([] {
              fixtures::must_succeed(std::variant<int, fixtures::OsError>(
                                         fixtures::OsError{4, "wait", "/a \"b\"\xFF"}),
                                     "failed to wait");
            }),
            "failed to wait: Os { code: 4, message: \"Interrupted system call\", "
            "operation: \"wait\", path: \"/a \\\"b\\\"" FFFD "\" }");
}

// The display form is "operation path: message (os error N)". The path is not quoted, but invalid
// bytes are still replaced.
TEST(SetupFailure, StopsWithThePlatformErrorInDisplayForm) {
  EXPECT_EQ(failure_of([] {
              fixtures::fail_setup(fixtures::OsError{2, "create directory", "/tmp/s/work"});
            }),
            "create directory /tmp/s/work: No such file or directory (os error 2)");
  EXPECT_EQ(failure_of([] {
              fixtures::fail_setup(fixtures::OsError{20, "write file", "/tmp/s/\"x\"\xFF"});
            }),
            "write file /tmp/s/\"x\"" FFFD ": Not a directory (os error 20)");
}

// A code the system does not know still gets glibc's "Unknown error N" text, followed by the code.
TEST(OsMessage, IncludesTheCode) {
  EXPECT_EQ(fixtures::os_message(17), "File exists (os error 17)");
  EXPECT_EQ(fixtures::os_message(9999), "Unknown error 9999 (os error 9999)");
}

#undef FFFD

}  // namespace
