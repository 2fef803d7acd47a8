// What makes one tool out of the common code: its names, its counter
// fields and every screen text that differs from tool to tool.
#pragma once

#include <cstddef>
#include <cstdint>

enum class CounterKind { single, pair };

struct ToolProfile {
  const char* display_name;   // as the not-found and usage screens print it
  const char* command_name;   // as the not-found screen prints it
  const char* usage_command;  // as the usage screen's parameter line prints it
  CounterKind counter_kind;
  std::size_t count_field;   // the 16-bit day counter (the files of a pair tool)
  std::size_t kbytes_field;  // the 32-bit Kbytes counter; pair tools only

  const char* title_line;     // the banner's first line
  int not_found_indent;       // blanks before the not-found message
  const char* not_found_line_1;
  const char* not_found_line_2;
  const char* usage_a_line;
  const char* usage_b_line;  // pair tools only

  const char* previous_label;         // report screen, before the change
  const char* report_adjusted_label;  // report screen, after the change
  const char* present_label;          // prompt screen, before the question
  const char* prompt_adjusted_label;  // prompt screen, after the answers
};

extern const ToolProfile downloads_profile;  // VELL-OUT
extern const ToolProfile uploads_profile;    // VELL-IN
extern const ToolProfile posts_profile;      // Vellmsgs
extern const ToolProfile calls_profile;      // Vellogns
extern const ToolProfile usage_profile;      // Vellonln
