// Texts from cases go into JSON and XML as they are, whatever bytes they hold.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "utf8/json.h"
#include "xml_text.h"

namespace runner_test {
namespace {

// UTF-8 bytes of U+FFFD, the replacement character, spliced into the expected strings by literal
// concatenation.
#define FFFD "\xEF\xBF\xBD"

TEST(JsonString, EscapesAndRepairs) {
  // Overlong C0 AF, surrogate ED A0 80 and above-range F4 90 80 80 each give one U+FFFD per byte,
  // because no prefix of them is valid; a truncated valid start such as E2 82 or F0 9F 98 gives a
  // single one.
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

// xml_escape escapes the five markup characters by name, writes tab, LF and CR as numeric
// references, and replaces other control bytes, U+FFFE, U+FFFF, surrogates and invalid bytes with
// U+FFFD, while DEL and an existing U+FFFD stay.
TEST(XmlEscape, EscapesMarkupAndReplacesWhatXmlForbids) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {R"(<a & 'b'> "c")", "&lt;a &amp; &apos;b&apos;&gt; &quot;c&quot;"},
      {"\t\n\r", "&#9;&#10;&#13;"},
      {std::string("\0\x01\x1b\x1f", 4), FFFD FFFD FFFD FFFD},
      {"\xef\xbf\xbe\xef\xbf\xbf", FFFD FFFD},
      {"\xc3\xa9\xef\xbf\xbd\x7f", "\xc3\xa9\xef\xbf\xbd\x7f"},
      {"bad\xff!", "bad" FFFD "!"},
      {"\xed\xbf\xbf", FFFD FFFD FFFD},
  };
  for (const auto& [input, expected] : table) {
    EXPECT_EQ(runner::xml_escape(input), expected) << "input: " << testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace runner_test
