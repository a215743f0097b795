/*
 * Checks the URL parser on accepted texts, comparing the normalised text, scheme and host
 * together, and on refused texts, comparing the exact error.
 */
#include <gtest/gtest.h>

#include "update/net/url.h"

namespace kalvoren::update {
namespace {

TEST(UpdateUrl, ParsesAndNormalises) {
  // The scheme is lowercased, a space becomes %20, a bare host gains "/", and {{x}} placeholders
  // stay as written. The host leaves out the port but keeps the IPv6 brackets.
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"https://u.test", "https://u.test/", "https", "u.test"},
      {"HTTPS://u.test:8443/a b/{{x}}?q={{y}}", "https://u.test:8443/a%20b/{{x}}?q={{y}}", "https", "u.test"},
      {"http://127.0.0.1:1/latest.json", "http://127.0.0.1:1/latest.json", "http", "127.0.0.1"},
      {"https://[::1]:8443/", "https://[::1]:8443/", "https", "[::1]"},
      {"localhost:3128", "localhost:3128", "localhost", ""},  // a URL without an authority
  };
  for (const auto& [text, normalised, scheme, host] : cases) {
    const auto url = parse_url(text);
    ASSERT_TRUE(url) << text << ": " << url.error();
    EXPECT_EQ(*url, (Url{normalised, scheme, host})) << text;
  }
}

TEST(UpdateUrl, RefusesWithTheParsersText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "relative URL without a base"},
      {"/latest.json", "relative URL without a base"},
      {"127.0.0.1:8443/latest.json", "relative URL without a base"},
      {"https://:8443/latest.json", "empty host"},
      {"https://u.test:99999/", "invalid port number"},
      {"https://[::g]/", "invalid IPv6 host address"},
  };
  for (const auto& [text, message] : cases) {
    const auto url = parse_url(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error(), message) << text;
  }
}

}  // namespace
}  // namespace kalvoren::update
