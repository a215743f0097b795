#pragma once
// Whether a downloaded update archive may be installed: its minisign signature against the
// configured public key, and the version the signature was made for against the announced one.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/verify/archive_hasher.h"

namespace kalvoren::update {

// Checks, in this order: the public key text (base64 of the public-key file, read as UTF-8),
// the key, the signature text (the same way), the signature, the key id, the signature over the
// archive and the global signature, then the version binding. `prehashed`, when given, is the
// BLAKE2b-512 digest of exactly `archive` (an ArchiveHasher fed while it streamed in); it saves
// hashing the archive again. The error is the text the page receives.
std::expected<void, std::string> verify_update(std::string_view pubkey_base64, std::string_view signature_base64,
                                               std::span<const std::uint8_t> archive,
                                               const Blake2b512Digest* prehashed, std::string_view announced_version,
                                               bool require_signed_version);

// A key or signature text: the base64 of a file that must be UTF-8 text; the file's text.
std::expected<std::string, std::string> decode_minisign_file_text(std::string_view base64_text);

// The text of the first "version:" field of a trusted comment's tab-separated fields, if any.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Whether a signed version names the announced one: as semantic versions once leading "v"s are
// gone, or as the same text when either is not one.
bool signed_version_matches(std::string_view signed_version, std::string_view announced_version);

}  // namespace kalvoren::update
