// The Windows console's screen: the screen writer's few escape sequences
// become console calls, so that the colours come from the console itself
// and the PC attribute byte is the console's attribute:
//   ESC [ 0 m        the attribute the console had at the start
//   ESC [ 3n m, 9n m, 39 m   the foreground (palette colour, or the start's)
//   ESC [ 5 m, 25 m  bit 7 of the attribute on and off
//   ESC [ H          the cursor to the window's top-left cell
//   ESC [ 2 J        every cell of the window blank, in the current attribute
// Text is UTF-8 and goes out as UTF-16; the console's own output
// processing does carriage return, line feed, backspace and the bell.
#pragma once

#include <windows.h>

#include <cstddef>

// Takes the console's screen buffer out, and the attribute it has now as
// the one the colours go back to.
void begin_console_screen(HANDLE out);

// Writes bytes of the screen writer's output; a sequence or a character
// that the bytes end in the middle of waits for the next call.
void write_to_console(const char* bytes, std::size_t length);

// The attribute of the start again, where the colours were changed.
void put_back_start_attribute();

// The window's cells and the buffer's size; false without a console.
bool console_window(SMALL_RECT& window, COORD& buffer);
