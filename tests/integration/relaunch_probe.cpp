// Stands in for the relaunched program: records how it was started into $KALVOREN_PROBE_OUT.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Writes how it was started, one line per fact or argument, to a temporary name beside the
// requested file.
int main(int argc, char** argv) {
  const char* out = std::getenv("KALVOREN_PROBE_OUT");
  if (!out) return 2;
  const std::string partial = std::string(out) + ".partial";
  {
    std::ofstream file(partial);
    file << "exe=" << std::filesystem::read_symlink("/proc/self/exe").string() << "\n";
    file << "parent=" << ::getppid() << "\n";
    file << "session-leader=" << (::getsid(0) == ::getpid() ? "yes" : "no") << "\n";
    for (int i = 1; i < argc; ++i) file << "arg=" << argv[i] << "\n";
  }
  // Renamed after the inner scope has closed the stream, so a reader polling for the final name
  // never sees half a record.
  std::rename(partial.c_str(), out);
  return 0;
}
