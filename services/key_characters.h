// The characters of the keys typed, in the keyboard's character set: the
// locale's on POSIX systems (LC_CTYPE, set once a terminal is found), UTF-8
// made from the console's UTF-16 on Windows; and how a character shows in
// one cell of the screen. Each platform has its own implementation.
#pragma once

#include <string>

// The keyboard's character set, from the locale (POSIX) or UTF-16 (Windows):
// feeds one byte of a key above 127; returns the character it completes (a
// code point above 127, or '?' for a byte sequence that makes none), or
// kCharacterUnfinished while more bytes are to come.
constexpr int kCharacterUnfinished = -1;
int take_character_byte(unsigned char byte);
// Drops the bytes of a character cut short by another key; whether any were
// waiting.
bool drop_unfinished_character();
// The bytes that show character (a code point) in one cell of the terminal,
// in its character set: "?" where it would not take exactly one cell or the
// set has no such character.
std::string character_glyph(int character);
