/*
 * Lets an update through only when the version named in its signature is greater than that of the
 * bundle in place. The signature text is decoded from base64 and read as a minisign signature, and
 * the version is taken from its trusted comment. Both versions then go through the same parsing,
 * so they compare by the same rules.
 */
#include "update/privileged/newer_release.h"

#include "update/bundle/bundle_info.h"
#include "update/verify/base64.h"
#include "update/verify/minisign.h"
#include "update/verify/semver.h"
#include "update/verify/update_verification.h"

namespace kalvoren::update::privileged {

namespace {

constexpr std::string_view kUnversioned =
    "the update's signature names no version: root installs only a release signed for its version";

std::optional<std::string> version_signed_in(std::string_view signature_base64) {
  const auto bytes = decode_base64(signature_base64);
  if (!bytes) return std::nullopt;
  const auto signature = read_minisign_signature(std::string(bytes->begin(), bytes->end()));
  if (!signature) return std::nullopt;
  const auto version = signed_version(signature->trusted_comment);
  if (!version) return std::nullopt;
  return std::string(*version);
}

// As the version check of the download reads them: leading "v"s do not count.
std::expected<SemVer, std::string> parse_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  // Both "v1.4.0" and "vv1.4.0" arrive here as "1.4.0"; a capital "V" is left in place.
  return parse_semver(text);
}

}  // namespace

std::expected<void, std::string> check_newer_than_installed(std::string_view signature_base64,
                                                            const std::filesystem::path& bundle) {
  const auto signed_text = version_signed_in(signature_base64);
  if (!signed_text) return std::unexpected(std::string(kUnversioned));
  const auto offered = parse_version(*signed_text);
  if (!offered) return std::unexpected("the update's signed version `" + *signed_text + "` is not a version");
  const auto installed_text = bundle_version(bundle);
  // A missing version becomes an error with an empty text, so the one test below covers both an
  // absent version and an unreadable one.
  const auto installed = installed_text ? parse_version(*installed_text) : std::unexpected(std::string());
  if (!installed)
    return std::unexpected("the installed bundle's version cannot be read from `" +
                           (bundle / "Contents" / "Info.plist").string() + "`");
  // Equal is refused too: with 1.4.0 installed, a signed 1.4.0 or 1.3.9 fails and 1.4.1 passes.
  if (*offered <= *installed)
    return std::unexpected("refused to install version " + *signed_text +
                           ": it is not newer than the installed bundle (" + *installed_text + ")");
  return {};
}

}  // namespace kalvoren::update::privileged
