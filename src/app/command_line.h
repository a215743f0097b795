#pragma once
// The program's answers to --help and --version: given before a display or anything else is
// touched, so they work in a terminal without a desktop.
#include <optional>
#include <string>

namespace kalvoren::app {

// The usage: every option the program takes; --automation only where the build allows it.
std::string usage_text(bool automation);

// "Kalvoren" and the build's version, on one line.
std::string version_text();

// When an argument asks for the usage or the version, writes it to standard output and returns
// the exit status (0); otherwise returns nothing and the program starts as usual.
std::optional<int> answer_information_request(int argc, char** argv);

}  // namespace kalvoren::app
