#include "services/key_characters.h"

#include "services/console_keys-win32.h"

namespace {

// A UTF-8 character of a key under way: its bits so far and the number of
// bytes still to come.
int character_so_far = 0;
int character_bytes_left = 0;

}  // namespace

// The keys' bytes are UTF-8, made by the console's keys from its UTF-16.
int take_character_byte(unsigned char byte) {
  if (character_bytes_left > 0 && (byte & 0xC0) == 0x80) {
    character_so_far = character_so_far << 6 | (byte & 0x3F);
    return --character_bytes_left == 0 ? character_so_far : kCharacterUnfinished;
  }
  bool cut_short = character_bytes_left > 0;
  character_bytes_left = 0;
  if ((byte & 0xE0) == 0xC0) {
    character_so_far = byte & 0x1F;
    character_bytes_left = 1;
  } else if ((byte & 0xF0) == 0xE0) {
    character_so_far = byte & 0x0F;
    character_bytes_left = 2;
  } else if ((byte & 0xF8) == 0xF0) {
    character_so_far = byte & 0x07;
    character_bytes_left = 3;
  } else {
    return '?';
  }
  return cut_short ? '?' : kCharacterUnfinished;
}

bool drop_unfinished_character() {
  bool waiting = character_bytes_left > 0;
  character_bytes_left = 0;
  return waiting;
}

// Without the system's character widths: the combining marks take no cell
// of their own, the wide East Asian ranges and the characters beyond the
// 16-bit range (emoji) mostly two.
std::string character_glyph(int character) {
  if (character >= 32 && character < 127) return std::string(1, static_cast<char>(character));
  bool no_single_cell = character < 160 || (character >= 0x300 && character <= 0x36F) ||
                        (character >= 0x200B && character <= 0x200F) || (character >= 0x1100 && character <= 0x115F) ||
                        (character >= 0x2E80 && character <= 0xA4CF) || (character >= 0xAC00 && character <= 0xD7A3) ||
                        (character >= 0xD800 && character <= 0xDFFF) || (character >= 0xF900 && character <= 0xFAFF) ||
                        (character >= 0xFE30 && character <= 0xFE4F) || (character >= 0xFF00 && character <= 0xFF60) ||
                        (character >= 0xFFE0 && character <= 0xFFE6) || character > 0xFFFF;
  if (no_single_cell) return "?";
  std::string bytes;
  append_utf8(bytes, character);
  return bytes;
}
