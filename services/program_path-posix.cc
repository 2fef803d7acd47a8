// The running program's path on POSIX systems: Linux names it in /proc;
// elsewhere it is found from the name the program was started with.
#include "services/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "services/program_path-posix.h"

namespace {

bool is_executable_file(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(name.c_str(), X_OK) == 0;
}

std::string resolved(const std::string& name) {
  char* path = realpath(name.c_str(), nullptr);
  if (path == nullptr) return name;
  std::string full = path;
  std::free(path);
  return full;
}

// Where a shell looks for commands when PATH is not set.
std::string default_search_path() {
  std::size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

}  // namespace

std::string program_path_from_name(const char* argv0, const char* search_path) {
  if (argv0 == nullptr || *argv0 == '\0') return "";
  std::string name = argv0;
  if (name.find('/') != std::string::npos) return resolved(name);
  std::string directories = search_path != nullptr ? search_path : default_search_path();
  for (std::size_t start = 0;;) {
    std::size_t colon = directories.find(':', start);
    std::string directory = directories.substr(start, colon == std::string::npos ? colon : colon - start);
    std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (is_executable_file(candidate)) return resolved(candidate);
    if (colon == std::string::npos) return name;
    start = colon + 1;
  }
}

std::string running_program_path(const char* argv0) {
#ifdef __linux__
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
#endif
  return program_path_from_name(argv0, std::getenv("PATH"));
}
