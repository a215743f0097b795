#pragma once
// Whether root may run the installed bundle's helper and replace the bundle: only when nobody
// but root can change the helper, the folders that lead to it, or the bundle's place.
#include <expected>
#include <filesystem>
#include <string>

namespace kalvoren::update::privileged {

// The helper inside every bundle that replaces it with administrator rights:
// Contents/MacOS/kalvoren-swap.
inline constexpr std::string_view kSwapHelperName = "kalvoren-swap";

std::filesystem::path swap_helper_of(const std::filesystem::path& bundle);

// `bundle` (absolute, not a symbolic link), its Contents and Contents/MacOS folders, the helper
// (a regular file) and every folder above the bundle must be owned by root and not writable by
// group or others, nor carry an access control list that names a user or a group (which may grant
// what the mode bits do not show). A folder further up may be writable by all when it is sticky
// (as /tmp is), since then nobody but root can rename root's entries in it; the bundle's own
// folder may not, for root makes and removes names beside the bundle there (the kept and
// discarded bundles, the work folders), which nobody else may have put there first. What the
// user's side checks before it asks root (a user may not be able to read every folder inside).
// The failure names the first that is not.
std::expected<void, std::string> check_root_owned(const std::filesystem::path& bundle);

// The same, and everything inside the bundle by the same rule (links: owned by root): root's own
// check, before it reads anything in the bundle (the Info.plist of the version rule included) or
// makes a kept bundle the installed one.
std::expected<void, std::string> check_root_owned_throughout(const std::filesystem::path& bundle);

}  // namespace kalvoren::update::privileged
