// The console as the tools use it: a screen of coloured character cells
// written at a cursor, and a keyboard read a line at a time through a small
// line editor. It is the controlling terminal, whatever standard input and
// output are; with no terminal at all, plain text on standard output and
// answers from standard input.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/break_test.h"
#include "services/screen_writer.h"

// Takes over the terminal (raw mode, break key armed); writes nothing.
void start_console();

// Blanks every cell with the current attribute and homes the cursor.
void clear_screen();

// Sets the foreground to colour's low four bits, and blink when colour >= 16.
void set_text_colour(std::uint8_t colour);

// Writes text right-aligned in a field of width characters.
void write_text(std::string_view text, std::int16_t width = 0);

// Writes one character right-aligned in a field of width characters.
void write_char(char ch, std::int16_t width = 0);

// Writes the decimal text of value right-aligned in a field of width.
void write_integer(std::int32_t value, std::int16_t width = 0);

// Writes CR LF and ends the write statement.
void write_line_end();

// Ends a write statement: its text reaches the screen, then the break test.
void end_write();

// Reads one number from typed lines; sets 106 for a token that is not one.
std::int32_t read_integer();

// Drops the rest of the current typed line, its line end included.
void skip_line();

// The end-of-run step: shows what is left, gives the terminal back as found.
void close_console();
