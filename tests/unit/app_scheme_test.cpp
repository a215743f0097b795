// Serving page assets through the `app` scheme.
#include <gtest/gtest.h>

#include <string>

#include "assets/app_scheme.h"
#include "assets/asset_store.h"
#include "base/text.h"

namespace kalvoren::test {
// The extern is required: a const object at namespace scope otherwise has internal linkage, and
// this would not refer to the table defined elsewhere. The paths and bodies expected below depend
// on that table's contents.
extern const assets::AssetTable kFixtureAssets;
}

namespace kalvoren::assets {
namespace {

std::string text(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

std::string header(const base::SchemeResponse& r, std::string_view name) {
  const auto value = base::find_header(r.headers, name);
  return value ? std::string(*value) : "<none>";
}

// One request and its expected answer. The served file is given apart from the URL because a
// request can end at a different asset than the one it names.
struct Case {
  std::string url;
  int status;
  std::string served;  // the fixture file whose content is expected
  std::string type;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.url; }

class ServeTest : public testing::TestWithParam<Case> {};

TEST_P(ServeTest, AnswersTheExpectedAsset) {
  const AssetStore store(test::kFixtureAssets);
  const Case& c = GetParam();
  const auto response = serve(store, c.url);
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(header(response, "Content-Type"), c.type);
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://localhost");
  EXPECT_EQ(response.headers.size(), 2u) << "only the two headers";
  // The lookup is dereferenced unchecked, so each case must name a file that exists in the fixture
  // table.
  EXPECT_EQ(text(response.body), text(*store.get(c.served)));
}

// The candidates are tried in order: the path itself, the path with ".html", its "/index.html",
// and last the root document. "/index" thus ends at "/index.html" on the second try, and a path
// without an asset still answers 200 with the root document, not 404. The query and fragment are
// dropped, "%2D" is decoded to a hyphen before the lookup, and a host other than localhost gets
// the root document even for a path that exists.
INSTANTIATE_TEST_SUITE_P(
    Requests, ServeTest,
    testing::Values(
        Case{"app://localhost", 200, "/index.html", "text/html"},
        Case{"app://localhost/", 200, "/index.html", "text/html"},
        Case{"app://localhost/assets/index-Dx0xsSe4.js?v=2#top", 200, "/assets/index-Dx0xsSe4.js",
             "text/javascript"},
        // second candidate: the name followed by ".html"
        Case{"app://localhost/index", 200, "/index.html", "text/html"},
        // fourth candidate: "assets", "assets.html" and "assets/index.html" do not exist
        Case{"app://localhost/assets/", 200, "/index.html", "text/html"},
        // sniffing sees HTML before the extension is consulted
        Case{"app://localhost/missing.js", 200, "/index.html", "text/html"},
        Case{"app://localhost/assets/index%2DB21Lepvx.css", 200, "/assets/index-B21Lepvx.css",
             "text/css"},
        Case{"app://otherhost/assets/index-B21Lepvx.css", 200, "/index.html", "text/html"},
        Case{"app://localhost/assets/Satoshi-Medium-ByP-Zb-9.woff2", 200,
             "/assets/Satoshi-Medium-ByP-Zb-9.woff2", "application/font-woff"},
        Case{"app://localhost/assets/roboto-mono-latin-400-normal-DBZPkcnn.woff", 200,
             "/assets/roboto-mono-latin-400-normal-DBZPkcnn.woff", "application/font-woff"},
        // SVG skips sniffing (it would read as something else)
        Case{"app://localhost/assets/logo.svg", 200, "/assets/logo.svg", "image/svg+xml"},
        // an HTML-looking body wins over the ".txt" extension
        Case{"app://localhost/assets/notes.txt", 200, "/assets/notes.txt", "text/html"}));

// EF BF BD is U+FFFD in UTF-8. The body sent can therefore differ from the stored bytes, so this
// page could not be a row of ServeTest, which compares the two directly.
TEST(Serve, HtmlIsReencodedAsUtf8WithReplacementCharacters) {
  const AssetStore store(test::kFixtureAssets);
  const auto response = serve(store, "app://localhost/latin1.html");
  EXPECT_EQ(text(response.body), "<!DOCTYPE html><p>caf\xEF\xBF\xBD</p>");
  EXPECT_EQ(header(response, "Content-Type"), "text/html");
}

TEST(Serve, NoCandidateAnswers500WithTheName) {
  // The document fails to decompress, so the last candidate fails too.
  static const std::uint8_t kGarbage[] = {0xde, 0xad, 0xbe, 0xef};
  static const AssetEntry kEntries[] = {{"/index.html", kGarbage}};
  const AssetStore store(kEntries);
  // The name in the message is the decoded path without its outer slashes: "/some%20where/"
  // becomes "some where".
  const auto response = serve(store, "app://localhost/some%20where/");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(header(response, "Content-Type"), "text/plain");
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://localhost");
  EXPECT_EQ(text(response.body), "asset not found: some where");
  EXPECT_FALSE(base::find_header(response.headers, "Content-Security-Policy"));
}

TEST(PercentDecode, InvalidUtf8BecomesReplacementCharacters) {
  struct Row {
    std::string in, out;
  };
  // Incomplete or non-hexadecimal escapes stay as written. For the decoded bytes, a truncated but
  // so far valid sequence (E2 82) becomes one replacement character, while after C3 the 28 is kept
  // as "(" because only C3 is invalid. ED A0 80 would encode a surrogate: A0 may not follow ED, so
  // each of the three bytes is replaced separately.
  for (const Row& row : {Row{"a%20b", "a b"}, Row{"%E2%82%AC", "\xE2\x82\xAC"},
                         Row{"%FF", "\xEF\xBF\xBD"}, Row{"%E2%82", "\xEF\xBF\xBD"},
                         Row{"%C3%28", "\xEF\xBF\xBD("}, Row{"100%", "100%"},
                         Row{"%zz%4", "%zz%4"}, Row{"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}})
    EXPECT_EQ(base::percent_decode_lossy(row.in), row.out) << row.in;
}

}  // namespace
}  // namespace kalvoren::assets
