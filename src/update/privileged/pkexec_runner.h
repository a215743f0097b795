#pragma once
// Administrator rights on Linux through polkit: `/usr/bin/pkexec PROGRAM ARGS...`. No toolkit
// code; the caller is a worker thread, so waiting here blocks no window.
#include <string>

#include "update/privileged/privileged_runner.h"

namespace kalvoren::update::privileged {

class PkexecRunner final : public PrivilegedRunner {
 public:
  // `program` by its absolute path: the search path is the user's to change.
  explicit PkexecRunner(std::string program = "/usr/bin/pkexec") : program_(std::move(program)) {}
  std::expected<PrivilegedExit, std::string> run_as_administrator(const std::vector<std::string>& argv,
                                                                  install::InputPieces input,
                                                                  std::stop_token stop) override;

 private:
  std::string program_;
};

}  // namespace kalvoren::update::privileged
