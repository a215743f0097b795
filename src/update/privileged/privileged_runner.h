#pragma once
// Running a program with administrator rights; the platform decides how the user is asked.
#include <cstdint>
#include <expected>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "update/install/child_process.h"

namespace kalvoren::update::privileged {

// How a program run with administrator rights ended: its exit status and what it printed.
struct PrivilegedExit {
  int status = 0;
  std::string output;
};

class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;
  // Runs `argv` (argv[0] an absolute path) with administrator rights, `input` on its standard
  // input, and waits for it to end. Fails when the rights were not granted, the program could
  // not be started or was stopped; otherwise its status and standard output.
  virtual std::expected<PrivilegedExit, std::string> run_as_administrator(const std::vector<std::string>& argv,
                                                                          install::InputPieces input,
                                                                          std::stop_token stop) = 0;
};

}  // namespace kalvoren::update::privileged
