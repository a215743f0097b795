#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/verify/base64.h"

namespace kalvoren::update {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(UpdateBase64, DecodesOrNamesTheFirstFault) {
  struct Case {
    std::string input;
    std::string decoded_or_error;
    bool ok;
  };
  const Case cases[] = {
      {"", "", true},
      {"TQ==", "M", true},
      {"TWE=", "Ma", true},
      {"TWFu", "Man", true},
      {"TWFuIGlzIGRp+/8=", std::string("Man is di\xfb\xff", 11), true},
      {std::string("TW\0u", 4), "Invalid symbol 0, offset 2.", false},
      {"TWFu\n", "Invalid symbol 10, offset 4.", false},
      {"TW-u", "Invalid symbol 45, offset 2.", false},             // the URL-safe alphabet is not ours
      {"TWFu_w==", "Invalid symbol 95, offset 4.", false},
      {"T\xc3\xa9" "Fu", "Invalid symbol 195, offset 1.", false},     // first byte of a UTF-8 sequence
      {"T=W!", "Invalid symbol 33, offset 3.", false},             // a bad symbol wins over bad padding
      {"TW=u", "Invalid padding", false},                          // padding inside
      {"TQ==TQ==", "Invalid padding", false},                      // two padded groups
      {"=", "Invalid padding", false},                             // padding with nothing before it
      {"TWFuT", "Invalid input length: 5", false},                 // one symbol left over: no byte
      {"TWFuT===", "Invalid input length: 5", false},              // ... padding cannot fix that
      {"TQ", "Invalid padding", false},                            // missing
      {"TQ=", "Invalid padding", false},                           // too little
      {"TWE", "Invalid padding", false},
      {"TWE==", "Invalid padding", false},                         // too much
      {"TWFu=", "Invalid padding", false},
      {"TWFu====", "Invalid padding", false},
      {"TR==", "Invalid last symbol 82, offset 1.", false},        // 'R' leaves bits set after "M"
      {"TWF=", "Invalid last symbol 70, offset 2.", false},
      {"TWFuTWF=", "Invalid last symbol 70, offset 6.", false},
      {"TR=", "Invalid padding", false},                           // padding is checked before the bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = decode_base64(c.input);
    ASSERT_EQ(result.has_value(), c.ok) << (result ? as_text(*result) : result.error());
    EXPECT_EQ(c.ok ? as_text(*result) : result.error(), c.decoded_or_error);
  }
}

TEST(UpdateBase64, EveryByteAndLengthSurvivesARoundTrip) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256 + 3; ++i) {
    const auto text = encode_base64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    const auto back = decode_base64(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes) << text;
    bytes.push_back(static_cast<std::uint8_t>(255 - i));
  }
}

}  // namespace
}  // namespace kalvoren::update
