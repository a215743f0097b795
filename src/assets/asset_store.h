#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "assets/asset_table.h"

namespace kalvoren::assets {

using Bytes = std::vector<std::uint8_t>;

// Decodes one Brotli stream with 4,096-byte input and output buffers into a buffer first sized to
// the compressed length. Nothing for a corrupt or truncated stream.
std::optional<Bytes> brotli_decode(std::span<const std::uint8_t> compressed);

// Answers lookups of the asset table with freshly decompressed bytes. Immutable and shared by every
// request; nothing is cached between lookups.
class AssetStore {
 public:
  explicit AssetStore(AssetTable table) : table_(table) {}

  // The content of the entry with exactly this key; nothing when there is no such entry or its
  // data does not decompress.
  std::optional<Bytes> get(std::string_view key) const;

  // The raw (compressed) entry, for measurements and tools.
  const AssetEntry* find(std::string_view key) const;

  AssetTable table() const { return table_; }

 private:
  AssetTable table_;
};

}  // namespace kalvoren::assets
