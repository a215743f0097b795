#pragma once
// minisign public keys and signatures: reading their files and verifying an archive with them.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "update/verify/archive_hasher.h"

namespace kalvoren::update {

using MinisignKeyId = std::array<std::uint8_t, 8>;

enum class MinisignAlgorithm {
  kLegacy,     // "Ed": the archive itself is signed
  kPrehashed,  // "ED": its BLAKE2b-512 digest is signed
};

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::kPrehashed;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an untrusted comment line, then the key line. Lines end in LF
// or CRLF; lines after the key are not read.
std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view file_text);

// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
// Read line by line; the first problem found is the error.
std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view file_text);

// Checks, in order, the key id, the signature over the archive (over its digest for a prehashed
// signature: `prehashed` when the caller already has it, else computed here) and the global
// signature over the signature and the trusted comment.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> archive,
                                                 const Blake2b512Digest* prehashed = nullptr);

}  // namespace kalvoren::update
