// kalvoren-swap FIRST SECOND: exchanges the two paths in one step and prints "swapped", or
// "failed" when the exchange is refused. Shipped in the bundle next to the program; the
// privileged swap command runs the installed bundle's copy with administrator rights.
#include <fcntl.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc == 3 && ::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) {
    ::fputs("swapped\n", stdout);
    return 0;
  }
  ::fputs("failed\n", stdout);
  return 1;
}
