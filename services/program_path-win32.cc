// The program's path on Windows, from the module it was loaded from, in the
// system's ANSI code page, as the C run-time gives the parameters.
#include "services/program_path.h"

#include <windows.h>

#include <vector>

std::string running_program_path(const char* argv0) {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return argv0 != nullptr ? argv0 : "";
    if (n < path.size()) {
      int size = WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(n), nullptr, 0, nullptr, nullptr);
      std::string text(static_cast<std::size_t>(size), '\0');
      WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(n), text.data(), size, nullptr, nullptr);
      return text;
    }
    path.resize(path.size() * 2);
  }
}
