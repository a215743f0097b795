#pragma once
// Whether a release list comes from the publisher: its minisign signature (served beside it)
// against the configured public key, and the signature's trusted comment read as a release
// list's. The times in the comment are judged by the check, which knows the clock and what it has
// seen before.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "update/verify/release_list_comment.h"

namespace kalvoren::update {

// Checks, in this order: the public key (its own failure texts, as for an archive), the signature
// file, its key id, the signature over the list's exact bytes and the global signature over the
// comment, the comment's type, its form and its product. The error is the text the page receives.
std::expected<ReleaseListComment, std::string> verify_release_list(std::string_view pubkey_base64,
                                                                   std::string_view signature_file,
                                                                   std::span<const std::uint8_t> list,
                                                                   std::string_view product);

}  // namespace kalvoren::update
