// Lookups in the compiled-in asset table.
#include <gtest/gtest.h>
#include <brotli/encode.h>

#include <string>

#include "assets/asset_store.h"

namespace kalvoren::test {
extern const assets::AssetTable kFixtureAssets;
}

namespace kalvoren::assets {
namespace {

// The size goes in as the capacity of the buffer and comes back as the number of bytes written.
// The final resize depends on that, since spare bytes left after the stream would make the entry
// one that the store rejects.
std::vector<std::uint8_t> compress(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(AssetStore, LooksUpByExactKey) {
  const AssetStore store(test::kFixtureAssets);
  const auto script = store.get("/assets/index-Dx0xsSe4.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(std::string(script->begin(), script->end()), "console.log(\"script\");\n");
  // Each key misses a stored one by a detail: the leading slash, letter case, a missing last
  // letter or an extra slash.
  for (const char* key : {"assets/index-Dx0xsSe4.js", "/ASSETS/index-Dx0xsSe4.js", "/index.htm",
                          "/index.html/", ""})
    EXPECT_FALSE(store.get(key)) << key;
}

TEST(AssetStore, LargeEntriesDecodeAcrossManyBuffers) {
  std::string big;
  // The text runs to more than 240,000 characters, and the largest product, 49,999 * 7919, still
  // fits an int.
  for (int i = 0; i < 50000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  const auto packed = compress(big);
  const AssetEntry entries[] = {{"/big.js", packed}};
  // The store is a temporary that is gone after this statement, so the content must own its bytes.
  const auto content = AssetStore(entries).get("/big.js");
  ASSERT_TRUE(content);
  EXPECT_EQ(std::string(content->begin(), content->end()), big);
}

// One valid stream is damaged in different ways: first byte flipped, second half cut off, a byte
// added after the end, and no bytes at all. "/ok" holds the undamaged stream, which shows that the
// others fail because of the damage.
TEST(AssetStore, CorruptOrTruncatedEntryAnswersNothing) {
  const std::string text(20000, 'x');
  auto packed = compress(text + "tail");
  auto truncated = packed;
  truncated.resize(packed.size() / 2);
  auto corrupt = packed;
  corrupt[0] ^= 0xFF;
  auto trailing = packed;
  trailing.push_back(0);
  const std::vector<std::uint8_t> empty;
  const AssetEntry entries[] = {{"/corrupt", corrupt}, {"/empty", empty}, {"/ok", packed},
                                {"/trailing", trailing}, {"/truncated", truncated}};
  const AssetStore store(entries);
  EXPECT_TRUE(store.get("/ok"));
  for (const char* key : {"/corrupt", "/empty", "/trailing", "/truncated"})
    EXPECT_FALSE(store.get(key)) << key;
}

}  // namespace
}  // namespace kalvoren::assets
