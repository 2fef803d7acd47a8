// The line editor: reads keys until Enter into input_line, echoing them,
// with erase and recall keys. Without a terminal, lines come from standard
// input as they are.
#pragma once

#include <cstdint>
#include <string>

// The longest typed line, and the line with its CR LF.
constexpr int kMaxLineCharacters = 126;
constexpr int kInputLineSize = 128;

// What input_line's byte holds for a character above 255: a code above 127,
// so that an answer holding it is no number, as for any such character.
constexpr unsigned char kWideCharacterByte = 0x80;

// The last typed line. Its bytes stay from one line to the next, since the
// recall keys bring back what the previous line or this one held there.
// A key is one position, whatever its character; characters keeps the
// character each position stands for (the byte itself below 256), which
// the echo and the recall keys show.
struct InputLine {
  unsigned char bytes[kInputLineSize] = {};
  int characters[kInputLineSize] = {};
  int read_position = 0;
  int end = 0;
};

extern InputLine input_line;

// The screen's text since its last line end, kept by the console: the
// question that a line shown again after a stop begins with.
extern std::string question_text;

// How long to wait after an Esc for the rest of a key's sequence.
constexpr int kEscapeWaitMs = 100;

// Reads one line into input_line, read position 0. Returns false when the
// input came to its end first, or when it can no longer be read: then the
// read fault is the pending error.
bool edit_line();
