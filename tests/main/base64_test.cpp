/*
 * Checks that base64 encoding round-trips every length from 0 to 69 with padded output, and that
 * decoding refuses every non-canonical form listed.
 */
#include <gtest/gtest.h>

#include "common/base64.h"

namespace velmoran {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    const auto text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), bytes);
    // Each step appends the low byte of a growing number: i=0 gives 255, and i=1 gives 292, kept
    // as 36.
    bytes += static_cast<char>(i * 37 + 255);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
}

TEST(Base64, StrictDecoderRefusesLooseForms) {
  for (const char* text : {"Zm8", "Zm8==", "Zm9=", "Zg==Zg==", "Zm 8=", "Zm8=\n", "Z===", "====",
                           "Zh==", "Zm-_", "Zm8*"}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
  EXPECT_EQ(base64_decode(""), "");
}

}  // namespace
}  // namespace velmoran
