/*
 * Cuts the command text to its limit, splits it into words and keeps them in file-level state.
 * set_program_parameters replaces that state, and param_count and param_str read it, so they find
 * no parameters before its first call. The other functions work on their arguments alone.
 */
#include "services/params.h"

#include "services/program_path.h"

namespace {

// The program's path is looked up only when asked for: a run needs it
// seldom, and the lookup costs system calls.
const char* program_name = nullptr;
std::vector<std::string> parameters;

// Without the cast, a byte from 0x80 up would be negative where char is signed and count as a
// separator.
bool is_separator(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

std::vector<std::string> split_command_text(std::string_view text) {
  std::vector<std::string> found;
  std::size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && is_separator(text[p])) ++p;
    std::size_t start = p;
    while (p < text.size() && !is_separator(text[p])) ++p;
    if (p > start) found.emplace_back(text.substr(start, p - start));
  }
  return found;
}

void set_program_parameters(const char* name, std::string_view command_text) {
  // Only the pointer is kept, so the name must outlive every later param_str(0).
  program_name = name;
  parameters = split_command_text(command_text.substr(0, kMaxCommandText));
}

std::string joined_arguments(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
    if (text.size() >= kMaxCommandText) break;
  }
  return text;
}

std::string_view text_after_program_name(std::string_view command_line) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t p = 0;
  if (!command_line.empty() && command_line[0] == '"') {
    std::size_t closing = command_line.find('"', 1);
    // A name whose quote is never closed takes the whole line, which leaves an empty text.
    p = closing == std::string_view::npos ? command_line.size() : closing + 1;
  } else {
    while (p < command_line.size() && !is_blank(command_line[p])) ++p;
  }
  while (p < command_line.size() && is_blank(command_line[p])) ++p;
  return command_line.substr(p);
}

std::uint16_t param_count() { return static_cast<std::uint16_t>(parameters.size()); }

std::string param_str(std::uint16_t n) {
  if (n == 0) return running_program_path(program_name);
  if (n > parameters.size()) return "";
  return parameters[n - 1];
}
