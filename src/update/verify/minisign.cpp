/*
 * Turns the text of minisign key and signature files into fixed-size fields and verifies an
 * archive with them. The two readers share a line splitter and a helper that decodes one base64
 * line to an exact length; they check form only. verify_minisign then needs two signatures to
 * hold: one over the archive or its digest, and one over the first signature joined with the
 * trusted comment.
 */
#include "update/verify/minisign.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <sodium.h>

#include "update/verify/base64.h"
#include "update/verify/sodium_library.h"

namespace kalvoren::update {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kDifferentKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kVerificationFailed = "The signature verification failed";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";

// Both layouts open with 2 algorithm bytes and an 8-byte key id, so the key or signature proper
// starts at offset 10.
constexpr std::size_t kPublicKeyLength = 2 + 8 + 32;
constexpr std::size_t kSignatureLength = 2 + 8 + 64;

// Splits a file into its lines: LF or CRLF ends a line.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  // Text after the last LF counts as a line even when empty: "a\n" yields "a", then "", then
  // nothing. The returned views point into the caller's text, which must outlive them.
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    const auto end = rest_.find('\n');
    auto line = rest_.substr(0, end);
    if (end == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(end + 1);
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// A missing line, bad base64 and a wrong byte count all come back as nullopt, which the readers
// report as one encoding error. The exact length matters: algorithm_of and take read at fixed
// offsets without checking bounds.
std::optional<std::vector<std::uint8_t>> decode_line(std::optional<std::string_view> line, std::size_t length) {
  if (!line) return std::nullopt;
  auto bytes = decode_base64(*line);
  if (!bytes || bytes->size() != length) return std::nullopt;
  return std::move(*bytes);
}

std::string_view algorithm_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), 2};
}

template <std::size_t N>
std::array<std::uint8_t, N> take(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view file_text) {
  Lines lines(file_text);
  lines.next();  // untrusted comment
  const auto bytes = decode_line(lines.next(), kPublicKeyLength);
  if (!bytes) return fail(kInvalidEncoding);
  const auto algorithm = algorithm_of(*bytes);
  // Either tag is accepted and then dropped; whether the archive or its digest is verified depends
  // on the signature's own tag.
  if (algorithm != kLegacyAlgorithm && algorithm != kPrehashedAlgorithm) return fail(kUnsupportedAlgorithm);
  return MinisignPublicKey{.key_id = take<8>(*bytes, 2), .key = take<32>(*bytes, 10)};
}

std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view file_text) {
  Lines lines(file_text);
  lines.next();  // untrusted comment
  const auto bytes = decode_line(lines.next(), kSignatureLength);
  if (!bytes) return fail(kInvalidEncoding);
  MinisignSignature signature;
  const auto algorithm = algorithm_of(*bytes);
  if (algorithm == kPrehashedAlgorithm) {
    signature.algorithm = MinisignAlgorithm::kPrehashed;
  } else if (algorithm == kLegacyAlgorithm) {
    signature.algorithm = MinisignAlgorithm::kLegacy;
  } else {
    return fail(kUnsupportedAlgorithm);
  }
  signature.key_id = take<8>(*bytes, 2);
  signature.signature = take<64>(*bytes, 10);

  const auto comment = lines.next();
  if (!comment || !comment->starts_with(kTrustedCommentPrefix)) return fail(kInvalidEncoding);
  signature.trusted_comment = comment->substr(kTrustedCommentPrefix.size());

  const auto global = decode_line(lines.next(), 64);
  if (!global) return fail(kInvalidEncoding);
  signature.global_signature = take<64>(*global, 0);
  return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> archive,
                                                 const Blake2b512Digest* prehashed) {
  // The id is only a label stored beside the key. Comparing it gives a wrong key its own error
  // text; the proof comes from the signatures below.
  if (signature.key_id != key.key_id) return fail(kDifferentKey);
  if (!sodium_ready()) return fail("libsodium could not be initialised");

  std::span<const std::uint8_t> signed_bytes = archive;
  // Declared outside the branch because signed_bytes may still point into it at the call below.
  Blake2b512Digest digest;
  if (signature.algorithm == MinisignAlgorithm::kPrehashed) {
    // A digest passed in must belong to this same archive, whose bytes are then not read here.
    // Legacy signatures ignore it.
    digest = prehashed ? *prehashed : blake2b512(archive);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0)
    return fail(kVerificationFailed);

  // The message is the 64 raw signature bytes followed by the comment without its prefix, so a
  // 20-byte comment makes 84 bytes. Without this second check a changed comment would go
  // unnoticed.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return fail(kVerificationFailed);
  return {};
}

}  // namespace kalvoren::update
