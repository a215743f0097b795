#include "update/verify/archive_hasher.h"

#include "update/verify/sodium_library.h"

namespace kalvoren::update {

ArchiveHasher::ArchiveHasher() {
  // BLAKE2b has a portable implementation that works without initialisation; sodium_ready only
  // selects the fastest one for this processor.
  sodium_ready();
  crypto_generichash_init(&state_, nullptr, 0, std::tuple_size_v<Blake2b512Digest>);
}

void ArchiveHasher::add(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(&state_, piece.data(), piece.size());
}

Blake2b512Digest ArchiveHasher::digest() const {
  // Finishing consumes the state, so finish a copy.
  auto state = state_;
  Blake2b512Digest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

Blake2b512Digest blake2b512(std::span<const std::uint8_t> archive) {
  ArchiveHasher hasher;
  hasher.add(archive);
  return hasher.digest();
}

}  // namespace kalvoren::update
