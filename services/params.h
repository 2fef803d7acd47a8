// The program parameters: the command text after the program's name, split
// into parameters at every character from 0 to 32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The longest command text; what lies beyond it is not seen.
constexpr std::size_t kMaxCommandText = 127;

// Takes the program's name as the process was started (argv[0]) and its
// command text (command_text.h), cut at kMaxCommandText characters.
void set_program_parameters(const char* program_name, std::string_view command_text);

// The arguments after the program's name joined with single blanks, up to
// the first kMaxCommandText characters and a little beyond.
std::string joined_arguments(int argc, char** argv);

// What follows the program's name on a Windows command line, the blanks
// and tabs after the name skipped: the name runs to the next quote when it
// begins with one, else to the first blank or tab.
std::string_view text_after_program_name(std::string_view command_line);

// The parameters of a command text, in order; separators make no empty ones.
std::vector<std::string> split_command_text(std::string_view text);

// The number of parameters.
std::uint16_t param_count();

// Parameter n counted from 1; the empty text beyond the last one. Number 0
// is the full path name of the running program.
std::string param_str(std::uint16_t n);
