// Texts from cases go into the JUnit report as they are, whatever bytes they
// hold: markup escaped, what XML forbids replaced.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "xml_text.h"

namespace runner_test {
namespace {

#define FFFD "\xEF\xBF\xBD"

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
