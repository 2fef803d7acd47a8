// The Windows console's keys: input events, read raw (UTF-16), become the
// bytes the line editor knows: characters in UTF-8, Backspace 8, Enter 13,
// Esc 27, Ctrl-letters their codes; keys without a character (arrows,
// function keys) and Alt with a key are dropped.
#pragma once

#include <windows.h>

#include <string>

// Reads the events waiting on the console input in and keeps the bytes of
// their keys; false when the console can no longer be read.
bool take_input_events(HANDLE in);

// The next byte of the keys taken, or -1 when none is left.
int next_key_byte();

// Forgets the keys taken and not yet read.
void drop_key_bytes();

// Appends the UTF-8 bytes of the character code to bytes.
void append_utf8(std::string& bytes, int code);
