// The command text on Windows: the process's own command line, not the C
// run-time's arguments, which have lost their quotes and backslashes by
// its splitting rules. In the system's ANSI code page, as file names are.
#include "services/command_text.h"

#include <windows.h>

#include "services/params.h"

std::string process_command_text(int, char**) {
  const wchar_t* line = GetCommandLineW();
  int length = static_cast<int>(wcslen(line));
  int size = WideCharToMultiByte(CP_ACP, 0, line, length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_ACP, 0, line, length, text.data(), size, nullptr, nullptr);
  return std::string(text_after_program_name(text));
}
