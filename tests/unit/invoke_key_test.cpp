#include <gtest/gtest.h>

#include "app/invoke_key.h"

namespace kalvoren::app {
namespace {

TEST(InvokeKey, Z85OfKnownWords) {
  EXPECT_EQ(z85_encode({}), std::string(20, '0'));
  // The reference vector of the Z85 format: 86 4F D2 6F B5 59 F7 5B encodes as "HelloWorld".
  std::array<std::uint8_t, 16> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x55};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld%nSc000010");
}

TEST(InvokeKey, FreshKeysAreDistinctZ85Texts) {
  const auto a = make_invoke_key(), b = make_invoke_key();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const std::string& key : {*a, *b}) {
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(kZ85Alphabet), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace kalvoren::app
