// Paths made from UTF-8 text and read back as UTF-8, whatever the system's
// narrow encoding is (on Windows the ANSI code page).
#include <gtest/gtest.h>

#include <string>

#include "utf8/path.h"

namespace {

TEST(Utf8Path, TextSurvivesTheRoundTripThroughAPath) {
  // Read in another encoding, "é" (two bytes of UTF-8) would come back as two
  // letters, four bytes.
  for (const std::string text : {"plain/vesk", "d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC/\xF0\x9F\x93\x81",
                                 "with space/and \"quote\""}) {
    EXPECT_EQ(utf8::of_path(utf8::to_path(text)), text);
  }
}

}  // namespace
