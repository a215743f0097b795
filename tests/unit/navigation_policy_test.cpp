// Where the web view may go: the app's own origin in place, web addresses the user clicks to the
// browser, nothing else.
#include <gtest/gtest.h>

#include <string>

#include "platform/navigation_policy.h"

namespace kalvoren::platform {
namespace {

struct Case {
  std::string url;
  bool new_window;
  bool user_click;
  NavigationDecision expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.url << (c.new_window ? " new window" : "") << (c.user_click ? " clicked" : "");
}

class NavigationDecisionTest : public testing::TestWithParam<Case> {};

TEST_P(NavigationDecisionTest, Decides) {
  const Case& c = GetParam();
  EXPECT_EQ(decide_navigation({.url = c.url, .new_window = c.new_window, .user_click = c.user_click}),
            c.expected);
}

using enum NavigationDecision;
INSTANTIATE_TEST_SUITE_P(
    Urls, NavigationDecisionTest,
    testing::Values(
        // The app's own page, reloaded or at another path, whoever asks.
        Case{"app://localhost", false, false, Allow}, Case{"app://localhost/", false, true, Allow},
        Case{"app://localhost/index.html?x=1#top", false, false, Allow},
        Case{"app://localhost#top", false, false, Allow},
        Case{"APP://localhost/", false, false, Allow},
        // Look-alikes of the app's origin.
        Case{"app://localhost.example/", false, false, Refuse},
        Case{"app://localhost:8080/", false, false, Refuse},
        Case{"app://user@localhost/", false, true, Refuse}, Case{"app://other/", false, false, Refuse},
        Case{"app:localhost", false, false, Refuse}, Case{"ipc://localhost/app_info", false, false, Refuse},
        Case{"blob:app://localhost/0b9c", false, false, Refuse},
        // Not even the app's page in a second web view.
        Case{"app://localhost/", true, true, Refuse},
        // Web addresses: to the browser only when the user clicked them.
        Case{"https://example.org/a?b#c", false, true, OpenInBrowser},
        Case{"http://127.0.0.1:8080/", false, true, OpenInBrowser},
        Case{"HTTPS://example.org/", true, true, OpenInBrowser},
        Case{"https://example.org/", false, false, Refuse}, Case{"https://example.org/", true, false, Refuse},
        Case{"https://", false, true, Refuse}, Case{"https:///path", false, true, Refuse},
        Case{"https:example.org", false, true, Refuse},
        // Every other scheme, clicked or not.
        Case{"file:///tmp/page.html", false, true, Refuse}, Case{"file:///tmp/page.html", false, false, Refuse},
        Case{"data:text/html,<p>x", false, true, Refuse}, Case{"about:blank", false, false, Refuse},
        Case{"ftp://example.org/", false, true, Refuse}, Case{"mailto:someone@example.org", false, true, Refuse},
        Case{"javascript:alert(1)", false, true, Refuse}, Case{"", false, true, Refuse}));

}  // namespace
}  // namespace kalvoren::platform
