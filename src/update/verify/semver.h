#pragma once
// Semantic versions (SemVer 2.0.0): parsing, canonical text and precedence.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kalvoren::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, without the "-"
  std::vector<std::string> build;        // dot-separated identifiers, without the "+"

  // Precedence by the standard, then build metadata as the tie-break, so that two versions
  // compare equal only when they are the same version.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// The whole text must be one version; the error says what is wrong with it.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Canonical text: "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+build.5".
std::string to_string(const SemVer& version);

}  // namespace kalvoren::update
