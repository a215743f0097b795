// Arbitrary URL text through the `app` scheme handler, over two stores made from the fixture page:
// as built (plus one corrupt entry), and with a corrupt document, where a request can find no
// asset at all. Each answer is checked against a model of the URL-to-asset mapping: the two
// headers, the status, the exact bytes of the page file served and its content type.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/app_scheme.h"
#include "assets/asset_store.h"
#include "base/text.h"

namespace kalvoren::fuzz {
extern const assets::AssetTable kFixtureAssets;
}

namespace {

using kalvoren::assets::AssetEntry;
using kalvoren::assets::AssetStore;
using kalvoren::base::SchemeResponse;

constexpr std::string_view kOrigin = "app://localhost";
constexpr std::string_view kDocument = "/index.html";
constexpr std::string_view kBrokenScript = "/assets/broken.js";

// What each fixture file is served as when a URL names it directly; an unknown file stops the
// fuzzer so that this table grows with the fixture.
const std::map<std::string, std::string, std::less<>> kDirectType = {
    {"/assets/Satoshi-Medium-ByP-Zb-9.woff2", "application/font-woff"},
    {"/assets/index-B21Lepvx.css", "text/css"},
    {"/assets/index-Dx0xsSe4.js", "text/javascript"},
    {"/assets/logo.svg", "image/svg+xml"},
    {"/assets/notes.txt", "text/html"},  // its content sniffs as HTML
    {"/assets/roboto-mono-latin-400-normal-DBZPkcnn.woff", "application/font-woff"},
    {"/index.html", "text/html"},
    {"/latin1.html", "text/html"},
};

[[noreturn]] void fail(const char* what, std::string_view url) {
  std::fprintf(stderr, "app scheme: %s for URL \"%.*s\"\n", what, static_cast<int>(url.size()),
               url.data());
  std::abort();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("fixture file missing", path);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

struct Store {
  std::vector<AssetEntry> entries;
  AssetStore store{{}};
  std::set<std::string, std::less<>> servable;  // keys whose data decompresses

  void finish() {
    std::ranges::sort(entries, {}, &AssetEntry::key);
    store = AssetStore(entries);
  }
};

struct Fixture {
  std::map<std::string, std::string, std::less<>> served;  // key -> the bytes a 200 carries
  std::vector<std::uint8_t> truncated_document;
  std::vector<std::uint8_t> padded_script;
  Store whole;   // the page plus an entry whose stream has a trailing byte
  Store broken;  // the page with its document truncated: the last candidate fails too

  Fixture() {
    for (const AssetEntry& entry : kalvoren::fuzz::kFixtureAssets) {
      if (!kDirectType.contains(entry.key)) fail("fixture file without a known type", entry.key);
      std::string content = read_file(std::string(KALVOREN_FIXTURE_PAGE) + std::string(entry.key));
      // Documents reach the page as UTF-8, invalid sequences replaced.
      if (entry.key.ends_with(".html")) content = kalvoren::base::utf8_lossy(content);
      served.emplace(entry.key, std::move(content));
      whole.entries.push_back(entry);
      whole.servable.emplace(entry.key);
      if (entry.key == kDocument) {
        truncated_document.assign(entry.data.begin(), entry.data.end() - 1);
        broken.entries.push_back({entry.key, truncated_document});
      } else {
        broken.entries.push_back(entry);
        broken.servable.emplace(entry.key);
      }
      if (entry.key == "/assets/index-Dx0xsSe4.js") {
        padded_script.assign(entry.data.begin(), entry.data.end());
        padded_script.push_back(0);
      }
    }
    if (!served.contains(kDocument) || padded_script.empty()) fail("fixture incomplete", "");
    whole.entries.push_back({kBrokenScript, padded_script});
    broken.entries.push_back({kBrokenScript, padded_script});
    whole.finish();
    broken.finish();
    if (whole.store.get(kBrokenScript) || broken.store.get(kDocument))
      fail("a corrupt entry decompresses", "");
  }
};

// %XY with two hex digits becomes that byte; anything else stays.
std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string key_of(const std::string& candidate) {
  return candidate.starts_with('/') ? candidate : "/" + candidate;
}

void check(const Fixture& fixture, const Store& store, std::string_view url) {
  const SchemeResponse response = kalvoren::assets::serve(store.store, url);

  std::optional<std::string> origin, type;
  for (const auto& [name, value] : response.headers) {
    std::optional<std::string>* slot = name == "Access-Control-Allow-Origin" ? &origin
                                       : name == "Content-Type"              ? &type
                                                                             : nullptr;
    if (!slot) fail("extra header", url);
    if (*slot) fail("header sent twice", url);
    *slot = value;
  }
  if (origin != kOrigin) fail("wrong or missing Access-Control-Allow-Origin", url);
  if (!type) fail("no Content-Type", url);

  // The model: query and fragment off, origin off (any other URL names the root), one trailing
  // "/" off, percent-decoded, one leading "/" off; then the four candidates in order.
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  path = path.starts_with(kOrigin) ? path.substr(kOrigin.size()) : std::string_view{};
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = kalvoren::base::utf8_lossy(percent_decode(path));
  if (name.empty())
    name = "index.html";
  else if (name.front() == '/')
    name.erase(0, 1);

  std::optional<std::string> answered;
  for (const std::string& candidate :
       {name, name + ".html", name + "/index.html", std::string("index.html")}) {
    if (store.servable.contains(key_of(candidate))) {
      answered = key_of(candidate);
      break;
    }
  }

  if (!answered) {
    if (response.status != 500) fail("status other than 500 without an asset", url);
    if (*type != "text/plain") fail("500 answer not text/plain", url);
    if (text(response.body) != "asset not found: " + name) fail("wrong 500 body", url);
    return;
  }
  if (response.status != 200) fail("status other than 200 for an asset", url);
  if (text(response.body) != fixture.served.find(*answered)->second)
    fail("body is not the asset", url);
  // The type follows the name, not the key that answered: a fallback is a document, except
  // that a name ending in ".svg" is never sniffed.
  std::string_view expected = "text/html";
  if (name.ends_with(".svg"))
    expected = "image/svg+xml";
  else if (*answered == key_of(name))
    expected = kDirectType.find(*answered)->second;
  if (*type != expected) fail("wrong Content-Type", url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture;
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  check(fixture, fixture.whole, url);
  check(fixture, fixture.broken, url);
  return 0;
}
