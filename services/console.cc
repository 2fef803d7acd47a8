/*
 * Carries text from the write calls to the screen and typed lines back to the read calls. Writes
 * gather in output_buffer, and deliver_output moves them to the screen and keeps the text since
 * the last line end in question_text. Reads take bytes from input_line, which edit_line refills.
 * While pending_io_error is set, field writes and reads return without doing anything.
 * start_console comes first and registers close_console, which delivers what is left and restores
 * the terminal.
 */
#include "services/console.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "services/error_numbers.h"
#include "services/int_text.h"
#include "services/io_error.h"
#include "services/line_editor.h"
#include "services/run_end.h"
#include "services/signal_handlers.h"
#include "services/screen_writer.h"
#include "services/terminal.h"

namespace {

// The terminal cannot tell the colours of the cell under the cursor; its
// default colours stand for light grey on black until a colour is set.
constexpr std::uint8_t kStartUpAttribute = 0x07;
constexpr std::size_t kOutputBufferSize = 128;
constexpr std::size_t kMaxTokenCharacters = 32;
constexpr int kEndOfInput = -1;

std::string output_buffer;
bool console_started = false;

// NO_COLOR set to anything but the empty text asks for no colours; a dumb
// terminal takes no escape sequences at all.
ScreenCapabilities capabilities_of_terminal() {
  // An unset TERM does not count as dumb below.
  if (!console_is_terminal()) return {false, false, false, false};
  const char* term = std::getenv("TERM");
  bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  const char* no_color = std::getenv("NO_COLOR");
  bool colour_refused = no_color != nullptr && no_color[0] != '\0';
  return {!dumb, !dumb && !colour_refused, true, true};
}

// The colour is applied here, not when a character is buffered, so end_write has to come before a
// colour change meant only for later text.
void deliver_output() {
  for (char ch : output_buffer) {
    screen_put(static_cast<unsigned char>(ch), text_attribute);
    if (ch == '\r' || ch == '\n') {
      question_text.clear();
    } else {
      question_text += ch;
    }
  }
  output_buffer.clear();
}

void buffer_char(char ch) {
  output_buffer += ch;
  // A long write is delivered every 128 characters, so a break is noticed in the middle of it too.
  if (output_buffer.size() >= kOutputBufferSize) {
    deliver_output();
    break_test();
  }
}

void write_field(std::string_view text, std::int16_t width) {
  if (pending_io_error != 0) return;
  // Only pads, never cuts: "abc" in width 5 gets two blanks, in width 2 it is written whole.
  for (int i = static_cast<int>(text.size()); i < width; ++i) buffer_char(' ');
  for (char ch : text) buffer_char(ch);
}

int peek_char() {
  // A new line is asked for only once the last one is used up.
  if (input_line.read_position >= input_line.end && !edit_line()) return kEndOfInput;
  return input_line.bytes[input_line.read_position];
}

}  // namespace

void start_console() {
  open_terminal();
  TerminalSize size = terminal_size();
  text_attribute = kStartUpAttribute;
  arm_break_and_ending_signals();
  if (console_is_terminal()) arm_terminal_signals();
  enter_raw_mode();
  start_screen(size.columns, size.lines, capabilities_of_terminal());
  output_buffer.clear();
  input_line = InputLine{};
  question_text.clear();
  console_started = true;
  set_end_of_run_step(close_console);
}

void clear_screen() {
  screen_clear(text_attribute);
  question_text.clear();
}

void set_text_colour(std::uint8_t colour) {
  // Keeps the background bits and replaces foreground and blink: colour 20 on 0x07 gives 0x84,
  // blinking red.
  text_attribute = static_cast<std::uint8_t>((text_attribute & 0x70) | (colour & 0x0F) |
                                             (colour >= 16 ? 0x80 : 0));
  screen_use_attribute_colours();
}

void write_text(std::string_view text, std::int16_t width) { write_field(text, width); }

void write_char(char ch, std::int16_t width) { write_field(std::string_view(&ch, 1), width); }

void write_integer(std::int32_t value, std::int16_t width) {
  // int_to_field has the width already, so write_field gets 0 and adds no blanks.
  write_field(int_to_field(value, width), 0);
}

void write_line_end() {
  if (pending_io_error != 0) return;
  buffer_char('\r');
  buffer_char('\n');
  end_write();
}

void end_write() {
  if (pending_io_error != 0) return;
  deliver_output();
  break_test();
}

std::int32_t read_integer() {
  if (pending_io_error != 0) return 0;
  int ch = peek_char();
  // Line ends count as blanks here, so empty lines are passed over until a token or the end of
  // input comes.
  while (ch != kEndOfInput && ch <= 32) {
    ++input_line.read_position;
    ch = peek_char();
  }
  if (ch == kEndOfInput) return 0;
  std::string token;
  // Tests the line's end directly: peek_char would ask for another line once the token reached it.
  while (input_line.read_position < input_line.end && input_line.bytes[input_line.read_position] > 32) {
    // Characters past the 32nd are consumed but not kept, so they are not taken for the next
    // number.
    if (token.size() < kMaxTokenCharacters) {
      token += static_cast<char>(input_line.bytes[input_line.read_position]);
    }
    ++input_line.read_position;
  }
  IntConversion conversion = text_to_int(token);
  if (conversion.result_code != 0) {
    set_io_error(error_number::invalid_number);
    return 0;
  }
  return conversion.value;
}

void skip_line() {
  if (pending_io_error != 0) return;
  for (int ch = peek_char(); ch != kEndOfInput; ch = peek_char()) {
    ++input_line.read_position;
    if (ch == '\r') {
      if (peek_char() == '\n') ++input_line.read_position;
      return;
    }
  }
}

void close_console() {
  if (!console_started) return;
  deliver_output();
  if (break_pending) {
    // The break ends the run anew with 255; that end comes back here and
    // finishes the screen and the terminal.
    set_end_of_run_step(close_console);
    break_test();
  }
  // Cleared only after the break test, so that the second entry, by way of end_run, still gets
  // past the check at the top; later calls return at once.
  console_started = false;
  finish_screen();
  restore_terminal();
}
