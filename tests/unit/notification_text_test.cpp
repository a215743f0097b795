// What a desktop notification sends: valid UTF-8 always, and a body that no markup reader takes
// for tags or entities.
#include <gtest/gtest.h>

#include <string>

#include "platform/notification_text.h"

namespace kalvoren::platform {
namespace {

using namespace std::string_literals;

// The label stands for the case in test output; the texts are std::string so that one can hold a
// NUL.
struct Case {
  const char* what;
  std::string text;
  std::string body;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. It
// prints the label because some texts are not valid UTF-8.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class NotificationBodyTest : public testing::TestWithParam<Case> {};

TEST_P(NotificationBodyTest, IsEscapedValidUtf8) {
  const Case& c = GetParam();
  EXPECT_EQ(notification_body(c.text), c.body);
}

// EF BF BD is U+FFFD, the replacement character. A sequence cut short gives one, and the byte that
// broke it is read afresh: after E2 82, "<" still becomes "&lt;". Where the second byte is already
// out of range, as in ED A0 80, each byte is replaced by itself, giving three.
INSTANTIATE_TEST_SUITE_P(
    Texts, NotificationBodyTest,
    testing::Values(Case{"plain text", "Kalvoren 0.2.0 did not start; 0.1.0 was restored",
                         "Kalvoren 0.2.0 did not start; 0.1.0 was restored"},
                    Case{"tags", "<b>bold</b> <a href=\"x\">link</a>",
                         "&lt;b&gt;bold&lt;/b&gt; &lt;a href=&quot;x&quot;&gt;link&lt;/a&gt;"},
                    Case{"entities stay text", "&amp; &lt; it's", "&amp;amp; &amp;lt; it&#39;s"},
                    Case{"valid multi-byte text", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
                    Case{"a stray continuation byte",
                         "a\x80"
                         "b",
                         "a\xEF\xBF\xBD"
                         "b"},
                    Case{"a byte no sequence starts with", "\xFF\xC0\xF5", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                    Case{"a sequence cut short, one replacement", "\xE2\x82<", "\xEF\xBF\xBD&lt;"},
                    Case{"a sequence cut short at the end", "x\xF0\x9F\x98", "x\xEF\xBF\xBD"},
                    Case{"an overlong form", "\xC0\xAF\xE0\x80\xAF",
                         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                    Case{"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                    Case{"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                    Case{"a NUL, which the bus cannot carry", "a\0b"s,
                         "a\xEF\xBF\xBD"
                         "b"}));

// Summaries get the same UTF-8 repair without the escaping: the tags stay as they are, and the
// lone C3 at the end becomes one replacement character.
TEST(NotificationSummaryTest, IsValidUtf8LeftAsText) {
  EXPECT_EQ(valid_utf8("<b>Kalvoren</b> \xC3\xA9\xC3"), "<b>Kalvoren</b> \xC3\xA9\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kalvoren::platform
