/*
 * Shows the two screens that end a run early: one for something not found, one for wrong
 * parameters. Each draws the banner, writes its lines through line, which checks for an I/O error
 * after each, and finishes with end_run(0).
 */
#include "tally/info_screens.h"

#include <string>

#include "services/colours.h"
#include "services/console.h"
#include "services/io_error.h"
#include "services/run_end.h"
#include "tally/banner.h"
#include "tally/check_sites.h"
#include "tally/run_state.h"

namespace {

// Writes in whatever colour was set last, so callers set the colour before the lines it is meant
// for.
void line(const std::string& text) {
  write_text(text);
  write_line_end();
  check_io(site::info_line);
}

void blank_line() { line(""); }

// The indent has no check of its own; the one in line follows it.
void indented_line(int indent, const char* text) {
  write_char(' ', static_cast<std::int16_t>(indent));
  line(text);
}

}  // namespace

void show_not_found() {
  show_banner();
  blank_line();
  set_text_colour(colour::red);
  indented_line(tool->not_found_indent, tool->not_found_line_1);
  indented_line(6, tool->not_found_line_2);
  blank_line();
  end_run(0);
}

// A pair tool gets a second parameter in the command, a line explaining it and a different closing
// text.
void show_usage() {
  bool pair = tool->counter_kind == CounterKind::pair;
  show_banner();
  set_text_colour(colour::green);
  line(std::string("The correct command line parameters for ") + tool->display_name + " are:");
  set_text_colour(colour::light_green);
  blank_line();
  line(std::string(tool->usage_command) + (pair ? " Parameter-A Parameter-B" : " Parameter-A"));
  blank_line();
  set_text_colour(colour::yellow);
  line(tool->usage_a_line);
  blank_line();
  if (pair) {
    set_text_colour(colour::light_blue);
    line(tool->usage_b_line);
    blank_line();
    set_text_colour(colour::light_red);
    line("If Parameter-A and Parameter-B are not defined the program will prompt");
    line("you for the ammount to add to today's total.");
  } else {
    set_text_colour(colour::light_red);
    line("If Parameter-A is not defined the program will prompt you for the");
    line("ammount to add to today's total.");
  }
  end_run(0);
}
