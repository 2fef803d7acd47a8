// The program parameters: the command text after the program's name, split
// into parameters at every character from 0 to 32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The longest command text; what lies beyond it is not seen.
constexpr std::size_t kMaxCommandText = 127;

// Takes the process's arguments: they are joined with single blanks into
// the command text, cut at kMaxCommandText characters.
void set_program_parameters(int argc, char** argv);

// The parameters of a command text, in order; separators make no empty ones.
std::vector<std::string> split_command_text(std::string_view text);

// The number of parameters.
std::uint16_t param_count();

// Parameter n counted from 1; the empty text beyond the last one. Number 0
// is the full path name of the running program.
std::string param_str(std::uint16_t n);
