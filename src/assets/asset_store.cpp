/*
 * Finds a compressed page file by its key and unpacks it into a new buffer. A lookup is a binary
 * search in the table, followed by a decoder loop that takes the input in slices. A missing key
 * and corrupt data give the caller the same empty result.
 */
#include "assets/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace kalvoren::assets {

namespace {
constexpr size_t kBufferSize = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
}  // namespace

std::optional<Bytes> brotli_decode(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  Bytes out;
  // The compressed length is only a first guess; the vector grows as output arrives.
  out.reserve(compressed.size());
  std::uint8_t output[kBufferSize];
  size_t consumed = 0;
  for (;;) {
    // Feed the stream in slices of at most one buffer.
    const size_t slice = std::min(kBufferSize, compressed.size() - consumed);
    size_t available_in = slice;
    const std::uint8_t* next_in = compressed.data() + consumed;
    BrotliDecoderResult result;
    // One slice can unpack to more than one output buffer, so this repeats with the remaining
    // input until the decoder has handed everything over.
    do {
      size_t available_out = kBufferSize;
      std::uint8_t* next_out = output;
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                             &available_out, &next_out, nullptr);
      out.insert(out.end(), output, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Counts what the decoder took, not what it was offered: 10,000 bytes go in as 4,096, 4,096
    // and 1,808.
    consumed += slice - available_in;

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the end of the stream make the entry corrupt.
        if (consumed != compressed.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Empty input ends here too, with both numbers 0.
        if (consumed == compressed.size()) return std::nullopt;  // truncated
        break;
      default:
        return std::nullopt;
    }
  }
}

const AssetEntry* AssetStore::find(std::string_view key) const {
  // Needs the table sorted by key in ascending order; otherwise the search can miss an entry that
  // exists.
  const auto it = std::lower_bound(table_.begin(), table_.end(), key,
                                   [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // The search yields the first key not below the wanted one: "/b" between "/a" and "/c" lands on
  // "/c", so equality is checked.
  if (it == table_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<Bytes> AssetStore::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->data);
}

}  // namespace kalvoren::assets
