/*
 * Builds one shell command line that exchanges the installed bundle with the staged one, and hands
 * it to a `PrivilegedRunner` in a single call that covers the exchange, its fallback and the
 * cleanup.
 */
#include "update/install/privileged_swap.h"

namespace kalvoren::update::install {

// Inside single quotes the shell treats only the quote itself specially: it's becomes 'it'\''s',
// and an empty value becomes ''.
std::string shell_quote(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string privileged_swap_command(const std::filesystem::path& bundle, const std::filesystem::path& staging,
                                    const std::filesystem::path& backup_path) {
  const std::string helper = shell_quote((bundle / "Contents" / "MacOS" / kSwapHelperName).string());
  const std::string s = shell_quote(staging.string());
  const std::string b = shell_quote(bundle.string());
  const std::string k = shell_quote(backup_path.string());
  // `$(...)` strips the newline the helper prints, so the patterns match; a helper that cannot
  // start prints nothing there and falls to `*` before anything is moved.
  return "case $(" + helper + " " + s + " " + b + " 2>/dev/null) in swapped) rm -rf " + s + ";; failed) mv -f " + b +
         " " + k + " && { mv " + s + " " + b + " || { mv " + k + " " + b + "; exit 1; }; } && rm -rf " + k +
         ";; *) exit 1;; esac";
}

std::expected<void, std::string> privileged_exchange(PrivilegedRunner* runner, const std::filesystem::path& bundle,
                                                     const std::filesystem::path& staging,
                                                     const std::filesystem::path& backup_path, std::stop_token stop) {
  if (!runner) return std::unexpected(std::string("no way to ask for administrator rights"));
  return runner->run_as_administrator(privileged_swap_command(bundle, staging, backup_path), stop);
}

}  // namespace kalvoren::update::install
