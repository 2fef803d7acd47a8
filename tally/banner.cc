/*
 * Draws the banner from the top of a cleared screen: title, rule line, contact line, rule line,
 * blank line. Each step is followed by an I/O check with its own site, so a failure is reported
 * for the step it happened in. The rule colours come from one random sequence, which show_banner
 * seeds before the first draw.
 */
#include "tally/banner.h"

#include "services/colours.h"
#include "services/console.h"
#include "services/io_error.h"
#include "services/manual.h"
#include "services/random_colour.h"
#include "tally/check_sites.h"
#include "tally/run_state.h"

namespace {

constexpr char kContactLine[] = "Daily tally tools for your BBS - see: ";
constexpr int kContactIndent = 13;
constexpr int kRulePairs = 38;

void write_rule_char(char ch) {
  set_text_colour(random_rule_colour());
  write_char(ch);
  end_write();
  check_io(site::banner_rule_char);
}

// "[", 38 pairs of "-" and "*", one more "-", "]": 79 characters, each
// character inside the brackets its own statement in a fresh colour.
void draw_rule_line(std::uint8_t bracket_colour) {
  set_text_colour(bracket_colour);
  write_char('[');
  end_write();
  check_io(site::banner_rule_open);
  for (int i = 0; i < kRulePairs; ++i) {
    write_rule_char('-');
    write_rule_char('*');
  }
  write_rule_char('-');
  set_text_colour(bracket_colour);
  write_char(']');
  write_line_end();
  check_io(site::banner_rule_close);
}

}  // namespace

// Each call takes the next number of the sequence, so an added or moved call changes the colours
// drawn after it.
std::uint8_t random_rule_colour() { return static_cast<std::uint8_t>(random_below(14) + 1); }

void show_banner() {
  clear_screen();
  seed_random_from_clock();
  set_text_colour(colour::light_blue);
  write_text(tool->title_line);
  write_line_end();
  check_io(site::banner_title);
  // Drawn once and handed to both rule lines, so their brackets match while the characters between
  // them differ.
  std::uint8_t bracket_colour = random_rule_colour();
  draw_rule_line(bracket_colour);
  set_text_colour(colour::light_cyan);
  write_char(' ', kContactIndent);
  write_text(kContactLine);
  write_text(kManualPointer);
  write_line_end();
  check_io(site::banner_contact);
  draw_rule_line(bracket_colour);
  write_line_end();
  check_io(site::banner_blank);
}
