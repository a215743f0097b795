#pragma once
// Root installs only a release newer than the bundle in place, and only one whose signature
// names its version: a signed but older release would bring back what a later one fixed, behind
// the administrator's usual prompt. The one way back is the previous bundle that root kept.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kalvoren::update::privileged {

// `signature_base64`: the signature, already verified against the archive and the announced
// version. Fails when it names no version, when the installed bundle's version (CFBundleVersion
// in its Info.plist) cannot be read as one, or when the signed version is not newer.
std::expected<void, std::string> check_newer_than_installed(std::string_view signature_base64,
                                                            const std::filesystem::path& bundle);

}  // namespace kalvoren::update::privileged
