// Lossy decoding: what every report and failure text does to bytes that are
// not UTF-8.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "utf8/utf8.h"

using namespace std::string_literals;

namespace {

// U+FFFD in UTF-8.
#define FFFD "\xEF\xBF\xBD"

struct LossyCase {
  std::string bytes;
  std::string decoded;
  bool valid;
};

void PrintTo(const LossyCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.bytes);
}

class LossyDecoding : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyDecoding, EachMaximalInvalidSubsequenceBecomesOneReplacement) {
  const auto& c = GetParam();
  EXPECT_EQ(utf8::decode_lossy(c.bytes), c.decoded);
  EXPECT_EQ(utf8::is_valid(c.bytes), c.valid);
}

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

TEST(LossyDecoding, ReplacementShiftsLaterOffsetsByItsOwnWidth) {
  // One byte becomes three; three bytes stay three; four become three.
  EXPECT_EQ(utf8::decode_lossy("\x80"
                               "X")
                .find('X'),
            3u);
  EXPECT_EQ(utf8::decode_lossy("\xF0\x9F\x98"
                               "X")
                .find('X'),
            3u);
  EXPECT_EQ(utf8::decode_lossy("\xF4\x90\x80\x80"
                               "X")
                .find('X'),
            12u);
}

#undef FFFD

}  // namespace
