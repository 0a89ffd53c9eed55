// Texts from cases go into JSON as they are, whatever bytes they hold, and onto
// a terminal with nothing it would obey.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "utf8/json.h"
#include "utf8/terminal.h"
#include "utf8/utf8.h"

namespace {

#define FFFD "\xEF\xBF\xBD"

TEST(JsonString, EscapesAndRepairs) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", R"("")"},
      {R"(say "hi" to C:\dir)", R"("say \"hi\" to C:\\dir")"},
      {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
      {std::string("nul\0x\x01\x1f", 7), R"("nul\u0000x\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},
      {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Invalid UTF-8: each maximal invalid piece becomes one U+FFFD.
      {"a\xff"
       "b",
       "\"a" FFFD "b\""},
      {"\xe2\x82", "\"" FFFD "\""},
      {"\xe2\x82"
       "A",
       "\"" FFFD "A\""},
      {"\xc0\xaf", "\"" FFFD FFFD "\""},
      {"\xed\xa0\x80", "\"" FFFD FFFD FFFD "\""},
      {"\xf4\x90\x80\x80", "\"" FFFD FFFD FFFD FFFD "\""},
      {"\xf0\x9f\x98", "\"" FFFD "\""},
      {"\x80\x80", "\"" FFFD FFFD "\""},
  };
  for (const auto& [input, expected] : table) {
    EXPECT_EQ(utf8::json_string(input), expected) << "input: " << testing::PrintToString(input);
  }
}

TEST(TerminalSafe, EscapesWhatATerminalWouldObey) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", ""},
      {"plain line\n\tindented \xc3\xa9 \xf0\x9f\x98\x80\n",
       "plain line\n\tindented \xc3\xa9 \xf0\x9f\x98\x80\n"},
      {std::string("\0\x01\x07\x08\x0b\x0c\r\x1b\x1f\x7f", 10),
       R"(\x00\x01\x07\x08\x0b\x0c\x0d\x1b\x1f\x7f)"},
      {"\x1b[2J\x1b]52;c;eA==\x07", R"(\x1b[2J\x1b]52;c;eA==\x07)"},
      // C1 controls, U+0080 to U+009F; U+00A0 is a character.
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\x{80}\\x{9b}\\x{9f}\xc2\xa0"},
      // Bidirectional marks, embeddings, overrides and isolates; their
      // neighbours are characters.
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", R"(\x{61c}\x{200e}\x{200f})"},
      {"\xe2\x80\xa9\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xaf",
       "\xe2\x80\xa9\\x{202a}\\x{202e}\xe2\x80\xaf"},
      {"\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa",
       "\xe2\x81\xa5\\x{2066}\\x{2069}\xe2\x81\xaa"},
      // Bytes that are not UTF-8, byte by byte (a lone 0x9b is CSI to some terminals).
      {"a\x9b"
       "b\xe2\x82\xff\xc0\xaf",
       R"(a\x9bb\xe2\x82\xff\xc0\xaf)"},
      // The text's own backslashes: doubled only in a run right before an x.
      {R"(C:\dir \n \\ \u{1b} \" end\)", R"(C:\dir \n \\ \u{1b} \" end\)"},
      {R"(\x1b \\x)", R"(\\x1b \\\\x)"},
      {"\\\x1b \\\\\x07", R"(\\\x1b \\\\\x07)"},
      {"x\\X", "x\\X"},
  };
  for (const auto& [input, expected] : table) {
    EXPECT_EQ(utf8::terminal_safe(input), expected) << "input: " << testing::PrintToString(input);
  }
}

// Reads terminal_safe's output back: an odd run of backslashes before x ends
// in an escape, an even one is the text's own backslashes.
std::string read_back(std::string_view shown) {
  std::string text;
  for (std::size_t at = 0; at < shown.size();) {
    if (shown[at] != '\\') {
      text += shown[at++];
      continue;
    }
    std::size_t run = 0;
    while (at < shown.size() && shown[at] == '\\') ++run, ++at;
    if (at >= shown.size() || shown[at] != 'x') {
      text.append(run, '\\');
      continue;
    }
    text.append(run / 2, '\\');
    if (run % 2 == 0) continue;
    ++at;  // the x
    if (shown[at] == '{') {
      const std::size_t close = shown.find('}', at);
      const auto code = std::stoul(std::string(shown.substr(at + 1, close - at - 1)), nullptr, 16);
      if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
      } else {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      }
      text += static_cast<char>(0x80 | (code & 0x3F));
      at = close + 1;
    } else {
      text += static_cast<char>(std::stoul(std::string(shown.substr(at, 2)), nullptr, 16));
      at += 2;
    }
  }
  return text;
}

// No escape can be mistaken for the text's own characters, or the other way
// round: whatever the text, what is shown reads back to it, and holds nothing
// a terminal obeys.
TEST(TerminalSafe, WhatIsShownReadsBackToTheText) {
  const std::vector<std::string> pieces = {
      "\\",           "x",        "X",  "u",    "{",    "}",    "1",    "b",        "a",
      "\n",           "\t",       "\r", "\x1b", "\x7f", "\xff", "\xc2", "\xc2\x9b", "\xe2\x80\xae",
      "\xe2\x81\xa6", "\xc3\xa9", " "};
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    const std::string shown = utf8::terminal_safe(text);
    ASSERT_EQ(read_back(shown), text) << "shown: " << shown;
    ASSERT_TRUE(utf8::is_valid(shown)) << shown;
    for (const std::string_view hidden : {"\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
      ASSERT_EQ(shown.find(hidden), std::string::npos) << shown;
    }
    for (const char c : shown) {
      ASSERT_TRUE(c == '\n' || c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f))
          << shown;
    }
  }
}

}  // namespace
