/*
 * Ties a release list to the configured key and product and hands back what its signed comment
 * says. Key and signature are parsed, the signatures are verified over the list, and only then is
 * the trusted comment interpreted. The first failure ends the call with its error text.
 */
#include "update/verify/release_list_signature.h"

#include "update/verify/minisign.h"
#include "update/verify/sodium_library.h"
#include "update/verify/update_verification.h"

namespace kalvoren::update {

namespace {

constexpr std::string_view kUnreadableSignature = "the release list's signature cannot be read";
constexpr std::string_view kOtherKey = "the release list is signed with another key";
constexpr std::string_view kAltered = "the release list does not match its signature";
constexpr std::string_view kNotAList = "the signature served with the release list is not a release list's";
constexpr std::string_view kMalformedComment = "the release list's signature has a malformed trusted comment";
constexpr std::string_view kOtherProduct = "the release list is signed for another product";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

std::expected<ReleaseListComment, std::string> verify_release_list(std::string_view pubkey_base64,
                                                                   std::string_view signature_file,
                                                                   std::span<const std::uint8_t> list,
                                                                   std::string_view product) {
  const auto key_text = decode_minisign_file_text(pubkey_base64);
  if (!key_text) return std::unexpected(key_text.error());
  const auto key = read_minisign_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  const auto signature = read_minisign_signature(signature_file);
  if (!signature) return fail(kUnreadableSignature);
  // verify_minisign also refuses another key id or an unready library, but its error text is
  // discarded below. Testing both here keeps them from being reported as an altered list.
  if (signature->key_id != key->key_id) return fail(kOtherKey);
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  if (!verify_minisign(*key, *signature, list)) return fail(kAltered);

  // Parsed only now, because the global signature checked above is what ties the comment to the
  // key.
  auto comment = read_release_list_comment(signature->trusted_comment);
  if (!comment) return fail(comment.error() == ListCommentFailure::kNotAReleaseList ? kNotAList : kMalformedComment);
  // A valid signature alone does not show which product the list is meant for. The match is exact,
  // including case.
  if (comment->product != product) return fail(kOtherProduct);
  return std::move(*comment);
}

}  // namespace kalvoren::update
