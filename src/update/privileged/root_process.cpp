/*
 * Readies root's helper process: who asked for it, its environment and its session. The user must
 * be read before the environment is cleared, since clearing removes PKEXEC_UID.
 */
#include "update/privileged/root_process.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <csignal>
#include <cstdlib>

#include "base/os_error.h"

namespace kalvoren::update::privileged {

std::expected<uid_t, std::string> calling_user() {
  const char* text = ::getenv("PKEXEC_UID");
  if (!text) return ::getuid();
  const std::string_view digits = text;
  uid_t uid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    return std::unexpected("PKEXEC_UID is not a user number: " + std::string(digits));
  return uid;
}

void use_own_environment() {
  ::clearenv();
  ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  ::umask(022);
}

std::expected<void, std::string> detach_from_caller() {
  for (const int terminal_signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGPIPE})
    ::signal(terminal_signal, SIG_IGN);
  // setsid fails for the leader of a process group, so the work then goes on in a child, which
  // leads none. Only the child returns from here; the parent waits and exits with the child's
  // status, or 1 when a signal ended it.
  if (::setsid() >= 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(base::os_error_text(errno));
  if (child == 0) {
    if (::setsid() < 0) return std::unexpected(base::os_error_text(errno));
    return {};
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace kalvoren::update::privileged
