#pragma once
// The minisign tool, run by tests to make real keys and signatures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kalvoren::test {

// The tool's path, from the build (a test target defines the macro when it found the tool).
inline std::string kalvoren_minisign_command() {
#ifdef KALVOREN_MINISIGN_COMMAND
  return KALVOREN_MINISIGN_COMMAND;
#else
  return "minisign";
#endif
}

// Runs minisign without a shell, so that tabs in trusted comments need no quoting.
inline void minisign(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kalvoren_minisign_command());
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("minisign failed: " + arguments[1]);
}

}  // namespace kalvoren::test
