#include "services/program_path.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

std::string running_program_path(const char* argv0) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  // Without /proc: the name the program was started by, made absolute
  // where it names a file.
  if (argv0 == nullptr) return "";
  if (realpath(argv0, path) != nullptr) return path;
  return argv0;
}
