// The matrix compares failure texts byte for byte through this parser, so its
// string decoding has to be exact.
#include <gtest/gtest.h>

#include <string>

#include "test_support/json.h"

namespace {

using test_support::JsonError;
using test_support::parse_json;

TEST(Json, DecodesEveryStringEscape) {
  const struct {
    const char* json;
    std::string text;
  } cases[] = {
      {R"({"m":"plain"})", "plain"},
      {R"({"m":"q\"b\\s\/"})", "q\"b\\s/"},
      {R"({"m":"\n\t\r\b\f"})", "\n\t\r\b\f"},
      {R"({"m":"\u0001\u001f"})", "\x01\x1f"},
      {R"({"m":"\u00e9\u2014"})", "\xC3\xA9\xE2\x80\x94"},
      {R"({"m":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {"{\"m\":\"raw \xE2\x80\x94 utf8\"}", "raw \xE2\x80\x94 utf8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto value = parse_json(c.json);
    const std::string* text = value.string_member("m");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, c.text);
  }
}

TEST(Json, ReadsAnEventLineWithOtherMemberKinds) {
  const auto value = parse_json(
      R"({ "type": "test", "name": "a", "event": "failed", "exec_time": 0.25e1, "n": -3,)"
      R"( "ok": false, "x": null, "list": [1, {"y": true}], "message": "t" })");
  EXPECT_EQ(*value.string_member("event"), "failed");
  EXPECT_EQ(*value.string_member("message"), "t");
  EXPECT_EQ(value.string_member("n"), nullptr);
  EXPECT_EQ(value.string_member("absent"), nullptr);
}

TEST(Json, RejectsMalformedText) {
  for (const char* bad : {
           R"({"m":"\ud83d"})",        // high surrogate alone
           R"({"m":"\ude00"})",        // low surrogate alone
           R"({"m":"\ud83d\u0041"})",  // high surrogate, then no low one
           R"({"m":"\x"})",            // unknown escape
           "{\"m\":\"a\nb\"}",         // raw control character
           R"({"m":"open)",            // unterminated
           R"({"m":"a"} x)",           // trailing text
           R"({"m":1,"m":2})",         // duplicate member
           R"({"m":01})",              // leading zero
       }) {
    EXPECT_THROW(parse_json(bad), JsonError) << bad;
  }
}

}  // namespace
