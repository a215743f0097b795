#pragma once
// BLAKE2b-512 of an update archive, fed piece by piece while the download streams it in.
#include <array>
#include <cstdint>
#include <span>

#include <sodium.h>

namespace kalvoren::update {

using Blake2b512Digest = std::array<std::uint8_t, 64>;

class ArchiveHasher {
 public:
  ArchiveHasher();
  // Pieces are hashed in the order they are added.
  void add(std::span<const std::uint8_t> piece);
  // The digest of everything added so far; adding may go on afterwards.
  Blake2b512Digest digest() const;

 private:
  crypto_generichash_state state_;
};

// The whole archive at once.
Blake2b512Digest blake2b512(std::span<const std::uint8_t> archive);

}  // namespace kalvoren::update
