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

// The keep step of an installation, around its exchange. Before it, discard_kept_bundle takes the
// earlier kept version off the kept name (it is older than the one about to be replaced, and no
// moment may leave it there for a restore to bring back); undiscard_kept_bundle puts it back when
// the exchange did not happen. After it, keep_previous_bundle moves `previous` (the bundle just
// replaced, on the bundle's volume) to the kept name and removes the earlier one. Killed at any
// point, the kept name holds the version the bundle at the bundle path replaced, or nothing.
// Fail with errno; discard_kept_bundle answers whether one was kept.
std::expected<bool, int> discard_kept_bundle(const std::filesystem::path& bundle, RemoveTree remove);
void undiscard_kept_bundle(const std::filesystem::path& bundle);
std::expected<void, int> keep_previous_bundle(const std::filesystem::path& bundle,
                                              const std::filesystem::path& previous, RemoveTree remove);

// Moves the kept bundle off its name and exchanges it with the bundle in one step (a kill at any
// moment leaves a whole bundle at the bundle path, and never the version put aside under the kept
// name), then removes the version that was at the bundle path. Fails with errno (ENOENT: nothing
// is kept) and changes nothing then.
std::expected<void, int> restore_kept_bundle(const std::filesystem::path& bundle, RemoveTree remove);

}  // namespace kalvoren::update::prove
