// A small program on the console services alone, so that the console can
// be tried on a pseudo-terminal without a board around it.
//   console_probe colours   every palette colour, then a blinking one
//   console_probe wrap      a full line and a line end, then a bell
//   console_probe scroll N  N numbered lines
//   console_probe read      asks for numbers until 0 and echoes each one
//   console_probe banner    160 one-character statements in random colours
#include <cstring>
#include <string>

#include "services/console.h"
#include "services/io_error.h"
#include "services/random_colour.h"
#include "services/run_end.h"
#include "services/terminal.h"

namespace {

void show_colours() {
  clear_screen();
  for (std::uint8_t colour = 0; colour < 16; ++colour) {
    set_text_colour(colour);
    write_char(static_cast<char>('A' + colour));
    end_write();
  }
  set_text_colour(16 + 14);
  write_text("blink");
  write_line_end();
}

void show_wrap() {
  clear_screen();
  write_text(std::string(static_cast<std::size_t>(terminal_size().columns), '#'));
  write_line_end();
  write_text("after\a");
  write_line_end();
}

void show_scroll(int lines) {
  clear_screen();
  for (int i = 1; i <= lines; ++i) {
    write_text("line ");
    write_integer(i, 3);
    write_line_end();
  }
}

void echo_numbers() {
  clear_screen();
  for (;;) {
    write_text("Number:");
    end_write();
    std::int32_t value = read_integer();
    skip_line();
    check_io(1);
    write_text("got ");
    write_integer(value);
    write_line_end();
    if (value == 0) return;
  }
}

void random_banner() {
  clear_screen();
  seed_random_from_clock();
  for (int i = 0; i < 160; ++i) {
    set_text_colour(static_cast<std::uint8_t>(random_below(14) + 1));
    write_char(i % 2 == 0 ? '-' : '*');
    end_write();
  }
  write_line_end();
}

}  // namespace

int main(int argc, char** argv) {
  start_console();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "colours") show_colours();
  if (mode == "wrap") show_wrap();
  if (mode == "scroll") show_scroll(argc > 2 ? std::atoi(argv[2]) : 30);
  if (mode == "read") echo_numbers();
  if (mode == "banner") random_banner();
  end_run(0);
}
