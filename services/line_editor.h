// The line editor: reads keys until Enter into input_line, echoing them,
// with erase and recall keys. Without a terminal, lines come from standard
// input as they are.
#pragma once

#include <cstdint>

// The longest typed line, and the line with its CR LF.
constexpr int kMaxLineCharacters = 126;
constexpr int kInputLineSize = 128;

// The last typed line. Its bytes stay from one line to the next, since the
// recall keys bring back what the previous line or this one held there.
struct InputLine {
  unsigned char bytes[kInputLineSize] = {};
  int read_position = 0;
  int end = 0;
};

extern InputLine input_line;

// How long to wait after an Esc for the rest of a key's sequence.
constexpr int kEscapeWaitMs = 100;

// Reads one line into input_line, read position 0. Returns false when the
// input came to its end first.
bool edit_line();
