#include "services/params.h"

#include "services/program_path.h"

namespace {

// The program's path is looked up only when asked for: a run needs it
// seldom, and the lookup costs system calls.
const char* program_name = nullptr;
std::vector<std::string> parameters;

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

void set_program_parameters(int argc, char** argv) {
  program_name = argc > 0 ? argv[0] : nullptr;
  std::string command_text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_text += ' ';
    command_text += argv[i];
    if (command_text.size() >= kMaxCommandText) break;
  }
  if (command_text.size() > kMaxCommandText) command_text.resize(kMaxCommandText);
  parameters = split_command_text(command_text);
}

std::uint16_t param_count() { return static_cast<std::uint16_t>(parameters.size()); }

std::string param_str(std::uint16_t n) {
  if (n == 0) return running_program_path(program_name);
  if (n > parameters.size()) return "";
  return parameters[n - 1];
}
