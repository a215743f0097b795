// The nesting limit checked on JSON text from outside before it is parsed.
#include <gtest/gtest.h>

#include <string>

#include "base/json_depth.h"

namespace kalvoren::base {
namespace {

std::string nested(std::size_t depth, std::string_view inside = "") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"a\":" : "[";
  text += inside;
  for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
  return text;
}

TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
  struct Row {
    std::string text;
    std::size_t limit;
    bool within;
  };
  for (const Row& row : {
           Row{"", 2, true},
           Row{"1", 0, true},
           Row{nested(2), 2, true},
           Row{nested(3), 2, false},
           Row{"[[],[],[]]", 2, true},                  // siblings do not add up
           Row{"[\"[[[[\"]", 1, true},                 // brackets in a string
           Row{"[\"\\\"[[[\"]", 1, true},              // an escaped quote does not end the string
           Row{"[\"\\\\\",[[]]]", 2, false},           // an escaped backslash does
           Row{"]]]][", 1, true},                       // stray closers do not buy depth
           Row{std::string(1'000'000, '['), kMaxJsonDepth, false},
           Row{nested(kMaxJsonDepth), kMaxJsonDepth, true},
       })
    EXPECT_EQ(json_depth_within(row.text, row.limit), row.within) << row.text.substr(0, 40);
}

}  // namespace
}  // namespace kalvoren::base
