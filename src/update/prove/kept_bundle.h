#pragma once
// The previous version, kept beside the bundle after an update until the next one replaces it,
// so that a version that does not start can be undone in one exchange. At most one is kept; the
// kept name only ever holds a whole bundle (an earlier one is moved off it before it is removed).
#include <expected>
#include <filesystem>

namespace kalvoren::update::prove {

// Removes a directory tree (the installation's own removal, which copes with read-only folders).
using RemoveTree = void (*)(const std::filesystem::path&) noexcept;

// "{parent}/.Kalvoren.app.previous" for "{parent}/Kalvoren.app": hidden, beside the bundle, so
// that it is on the bundle's volume and has its owner.
std::filesystem::path kept_bundle_of(const std::filesystem::path& bundle);

// Moves `previous` (the bundle an installation just replaced, on the bundle's volume) to the kept
// name, in place of an earlier kept one. Fails with errno; then the earlier one is still kept.
std::expected<void, int> keep_previous_bundle(const std::filesystem::path& bundle,
                                              const std::filesystem::path& previous, RemoveTree remove);

// Exchanges the kept bundle with the bundle in one step (a kill at any moment leaves a whole
// bundle at the bundle path), then removes the version that was at the bundle path. Fails with
// errno (ENOENT: nothing is kept) and changes nothing then.
std::expected<void, int> restore_kept_bundle(const std::filesystem::path& bundle, RemoveTree remove);

}  // namespace kalvoren::update::prove
