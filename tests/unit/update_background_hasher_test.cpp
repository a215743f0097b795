// Hashing a buffer on a thread of its own while it fills gives the digest of hashing it at once,
// whatever the pieces, and when the hashing is handed back midway to go on inline.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "update/download/background_hasher.h"

namespace kalvoren::update {
namespace {

TEST(UpdateBackgroundHasher, GivesTheDigestOfTheWholeBuffer) {
  std::vector<std::uint8_t> bytes(5 * 1024 * 1024 + 77);
  std::mt19937 random(3);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  const Blake2b512Digest whole = blake2b512(bytes);

  struct Case {
    std::size_t piece;
    std::size_t hand_back_at;  // the rest is hashed inline from the first piece that reaches it
  };
  const std::size_t none = bytes.size();
  for (const Case c : {Case{997, none}, Case{16384, none}, Case{3 << 20, none}, Case{997, 2621443},
                       Case{16384, 1}, Case{3 << 20, 3 << 20}}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << c.piece << ", handed back at " << c.hand_back_at);
    std::optional<BackgroundHasher> background(std::in_place, bytes.data());
    ArchiveHasher inline_hasher;
    for (std::size_t at = 0; at < bytes.size(); at += c.piece) {
      const std::size_t end = std::min(bytes.size(), at + c.piece);
      if (background) {
        background->ready(end);
        if (end >= c.hand_back_at && end < bytes.size()) {
          inline_hasher = background->finish(end);
          background.reset();
        }
      } else {
        inline_hasher.add({bytes.data() + at, end - at});
      }
    }
    const ArchiveHasher hasher = background ? background->finish(bytes.size()) : inline_hasher;
    EXPECT_EQ(hasher.digest(), whole);
  }
}

}  // namespace
}  // namespace kalvoren::update
