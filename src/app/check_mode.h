#pragma once
// The program's check mode (`--check`): what a real start loads, without a window. An update
// runs the new program this way before it replaces the installed one.
namespace kalvoren::app {

// Makes the invoke key and the bridge script, builds the app descriptor on its thread, unpacks
// every file of the page table and readies the crypto library, then returns 0; a failure is
// written to standard error and returns 1. The program's libraries were all loaded to get here.
int run_check_mode();

}  // namespace kalvoren::app
