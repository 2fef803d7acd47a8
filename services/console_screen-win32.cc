/*
 * Lets the Windows console show UTF-8 text with ANSI escape sequences. write_to_console splits its
 * input: text goes out as UTF-16, and sequences become console calls for colour, cursor and
 * clearing. begin_console_screen must run first, since it sets the handle and the start attribute
 * that the rest use. current_attribute carries the colours from one sequence to the next, and
 * unfinished carries a cut-off tail from one write to the next.
 */
#include "services/console_screen-win32.h"

#include <string>

namespace {

constexpr WORD kForegroundBits = 0x0F;
constexpr WORD kBlinkBit = 0x80;
constexpr char kEscape = '\x1b';
// ANSI's colour order is not the palette's: ANSI 1 is red, palette 1 blue.
constexpr WORD kPaletteForAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

HANDLE console_out = INVALID_HANDLE_VALUE;
WORD start_attribute = 0x07;
WORD current_attribute = 0x07;
// What is left over of an escape sequence or a UTF-8 character that the
// last write ended in the middle of.
std::string unfinished;

void write_wide(const std::wstring& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    // WriteConsoleW may take only part of the text, hence the loop; a failure or a count of 0
    // drops the rest rather than looping forever.
    if (!WriteConsoleW(console_out, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) ||
        n == 0) {
      return;
    }
    done += n;
  }
}

// Parameters without a branch here are ignored. The table gives the colour: 34 becomes palette 1,
// blue, and 91 becomes 4 with the bright bit, 12, light red. Apart from 0, no parameter touches
// the background bits.
void apply_colour_parameter(int parameter) {
  if (parameter == 0) {
    current_attribute = start_attribute;
  } else if (parameter == 39) {
    current_attribute = static_cast<WORD>((current_attribute & ~kForegroundBits) | (start_attribute & kForegroundBits));
  } else if (parameter >= 30 && parameter <= 37) {
    current_attribute = static_cast<WORD>((current_attribute & ~kForegroundBits) | kPaletteForAnsi[parameter - 30]);
  } else if (parameter >= 90 && parameter <= 97) {
    current_attribute =
        static_cast<WORD>((current_attribute & ~kForegroundBits) | kPaletteForAnsi[parameter - 90] | 0x08);
  } else if (parameter == 5) {
    current_attribute |= kBlinkBit;
  } else if (parameter == 25) {
    current_attribute = static_cast<WORD>(current_attribute & ~kBlinkBit);
  }
}

void clear_window() {
  SMALL_RECT window;
  COORD buffer;
  if (!console_window(window, buffer)) return;
  // Covers the window's rows over the buffer's full width; rows scrolled out above stay, and the
  // cursor does not move.
  for (SHORT row = window.Top; row <= window.Bottom; ++row) {
    DWORD n = 0;
    COORD start{0, row};
    FillConsoleOutputCharacterW(console_out, L' ', static_cast<DWORD>(buffer.X), start, &n);
    FillConsoleOutputAttribute(console_out, current_attribute, static_cast<DWORD>(buffer.X), start, &n);
  }
}

void home_cursor() {
  SMALL_RECT window;
  COORD buffer;
  if (!console_window(window, buffer)) return;
  SetConsoleCursorPosition(console_out, COORD{window.Left, window.Top});
}

// One whole sequence, ESC [ parameters final byte.
void apply_sequence(const std::string& sequence) {
  char final_byte = sequence.back();
  // Cuts off ESC [ and the final byte: ESC [ 2 J leaves "2". For a two-byte sequence the count
  // wraps round, but the start equals the size, so the result is empty.
  std::string parameters = sequence.substr(2, sequence.size() - 3);
  if (final_byte == 'm') {
    int value = 0;
    // The added ";" closes the last parameter. An empty list thus yields one 0, a reset, and
    // "0;91" resets first and then sets light red.
    for (char ch : parameters + ";") {
      if (ch >= '0' && ch <= '9') {
        value = value * 10 + (ch - '0');
      } else {
        apply_colour_parameter(value);
        value = 0;
      }
    }
    SetConsoleTextAttribute(console_out, current_attribute);
  } else if (final_byte == 'H') {
    home_cursor();
  } else if (final_byte == 'J' && parameters == "2") {
    clear_window();
  }
}

// The length of the UTF-8 character that lead begins.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A byte that begins no character counts as one, so that the scan still moves on.
  return 1;
}

}  // namespace

void begin_console_screen(HANDLE out) {
  console_out = out;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // Keeps the colour byte only; if the query fails, the start attribute stays as it was, at first
  // 0x07.
  if (GetConsoleScreenBufferInfo(console_out, &info)) start_attribute = info.wAttributes & 0xFF;
  current_attribute = start_attribute;
}

void put_back_start_attribute() {
  current_attribute = start_attribute;
  SetConsoleTextAttribute(console_out, start_attribute);
}

bool console_window(SMALL_RECT& window, COORD& buffer) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console_out, &info)) return false;
  window = info.srWindow;
  buffer = info.dwSize;
  return true;
}

void write_to_console(const char* bytes, std::size_t length) {
  // Joining the kept tail to the new bytes lets a sequence or character split between two writes
  // be read whole.
  std::string input = unfinished + std::string(bytes, length);
  unfinished.clear();
  std::string text;
  auto send_text = [&] {
    if (text.empty()) return;
    // The first call only measures, the second converts.
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide_text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide_text.data(), size);
    write_wide(wide_text);
    text.clear();
  };
  std::size_t at = 0;
  while (at < input.size()) {
    if (input[at] == kEscape) {
      std::size_t end = at + 1;
      if (end < input.size() && input[end] == '[') {
        ++end;
        while (end < input.size() && ((input[end] >= '0' && input[end] <= '9') || input[end] == ';')) ++end;
      }
      // end is now where the final byte belongs; if it has not arrived, everything from ESC on
      // waits for the next write.
      if (end >= input.size()) {
        unfinished = input.substr(at);
        break;
      }
      // Text before the sequence must go out first, or it would appear in the new colour or after
      // the clearing.
      send_text();
      apply_sequence(input.substr(at, end - at + 1));
      at = end + 1;
      continue;
    }
    std::size_t size = utf8_length(static_cast<unsigned char>(input[at]));
    // With two bytes of a three-byte character present, both are held back; converted now, they
    // would be lost as invalid.
    if (at + size > input.size()) {
      unfinished = input.substr(at);
      break;
    }
    text.append(input, at, size);
    at += size;
  }
  send_text();
}
