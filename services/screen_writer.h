// The screen writer: keeps its own cursor on a W by H screen and turns each
// character into the bytes that make the real terminal show the same.
//
// Escape sequences it sends:
//   ESC [ 0 m            colours back to the terminal's defaults
//   ESC [ H ESC [ 2 J    cursor to the top-left cell, then every cell blank
//   ESC [ 3n m, 9n m     foreground: palette colour (normal, bright)
//   ESC [ 39 m           foreground: the terminal's default
//   ESC [ 5;.. m, 25;.. m  blink on, off, together with the foreground
// It sends a colour only where the colour changes, and CR LF right after
// the last column, where the screen wraps at once but a terminal would wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The current cell attribute: bits 0-3 foreground, 4-6 background, 7 blink.
// Every character takes the attribute current when it reaches the screen.
extern std::uint8_t text_attribute;

// How much of the terminal the writer may use.
struct ScreenCapabilities {
  bool cursor_control;   // clearing and the other cursor sequences
  bool colour;           // colour sequences
  bool control_codes;    // bell, backspace and carriage return
  // A screen of cells that wraps after its last column (a terminal); plain
  // text without one is lines as they are written, never cut.
  bool wraps = true;
};

// Starts a screen of that size, cursor top-left, on the terminal's own
// colours until the first colour is set.
void start_screen(int columns, int lines, ScreenCapabilities capabilities);

// Puts one character on the screen with that attribute.
void screen_put(unsigned char ch, std::uint8_t attribute);

// Puts one cell on the screen that glyph's bytes show, in the terminal's
// own character set (a typed character's echo).
void screen_put_glyph(std::string_view glyph, std::uint8_t attribute);

// Blanks the screen with that attribute and homes the cursor.
void screen_clear(std::uint8_t attribute);

// From now on the attribute's foreground, not the terminal's default.
void screen_use_attribute_colours();

// The bytes made since the last flush, and sending them to the terminal.
const std::string& screen_pending_bytes();
void flush_screen();

// Sends what is left before the terminal is given back.
void finish_screen();

// The model's cursor, column and line from 0.
int screen_column();
int screen_line();
