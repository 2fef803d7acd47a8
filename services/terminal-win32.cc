// The terminal on Windows: the console itself (CONIN$ and CONOUT$), also
// when standard input and output are redirected; without a console (a
// service, a scheduled task), standard input and output as plain text,
// its lines ending with CR LF.
//
// The screen writer's few escape sequences become console calls here, so
// the colours come from the console itself and the PC attribute byte is
// the console's attribute:
//   ESC [ 0 m        the attribute the console had at the start
//   ESC [ 3n m, 9n m, 39 m   the foreground (palette colour, or the start's)
//   ESC [ 5 m, 25 m  bit 7 of the attribute on and off
//   ESC [ H          the cursor to the window's top-left cell
//   ESC [ 2 J        every cell of the window blank, in the current attribute
// Text is UTF-8 and goes out as UTF-16; the console's own output
// processing does carriage return, line feed, backspace and the bell.
// Keys are read raw as console input events (UTF-16) and become the bytes
// the line editor knows: characters in UTF-8, Backspace 8, Enter 13, Esc
// 27, Ctrl-letters their codes; keys without a character (arrows, function
// keys) and Alt with a key are dropped.
#include "services/terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

volatile std::sig_atomic_t attributes_were_reset = 0;

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultLines = 25;
constexpr DWORD kInputEventsPerRead = 16;
constexpr WORD kForegroundBits = 0x0F;
constexpr WORD kBlinkBit = 0x80;
constexpr char kEscape = '\x1b';
// ANSI's colour order is not the palette's: ANSI 1 is red, palette 1 blue.
constexpr WORD kPaletteForAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

HANDLE console_in = INVALID_HANDLE_VALUE;
HANDLE console_out = INVALID_HANDLE_VALUE;
HANDLE plain_in = INVALID_HANDLE_VALUE;
HANDLE plain_out = INVALID_HANDLE_VALUE;
bool is_terminal = false;
// Signalled by wake_terminal_read, watched by terminal_read_byte.
HANDLE wake_event = nullptr;

// Raw mode is one guarded state that the console's control handler reads
// from its own thread: raw_mode_on is set before the modes change and
// cleared only after they are back.
volatile std::sig_atomic_t raw_mode_on = 0;
volatile std::sig_atomic_t raw_mode_wanted = 0;
volatile std::sig_atomic_t colours_changed = 0;
DWORD saved_input_mode = 0;
DWORD saved_output_mode = 0;
DWORD raw_input_mode = 0;
DWORD raw_output_mode = 0;
WORD start_attribute = 0x07;
WORD current_attribute = 0x07;

// Bytes of keys read from the console but not yet taken.
std::string key_bytes;
std::size_t key_next = 0;
// The first half of a character beyond the 16-bit range (a surrogate
// pair), waiting for its second, 0 when none.
wchar_t high_surrogate = 0;
// A UTF-8 character of a key under way: its bits so far and the number of
// bytes still to come.
int character_so_far = 0;
int character_bytes_left = 0;

// What is left over of an escape sequence or a UTF-8 character that the
// last write ended in the middle of.
std::string unfinished;

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

HANDLE open_console_device(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

void set_modes(DWORD input_mode, DWORD output_mode) {
  SetConsoleMode(console_in, input_mode);
  SetConsoleMode(console_out, output_mode);
}

void put_back_colours() {
  if (!colours_changed) return;
  colours_changed = 0;
  current_attribute = start_attribute;
  SetConsoleTextAttribute(console_out, start_attribute);
}

bool window_of(SMALL_RECT& window, COORD& buffer) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console_out, &info)) return false;
  window = info.srWindow;
  buffer = info.dwSize;
  return true;
}

void write_wide(const std::wstring& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteConsoleW(console_out, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) ||
        n == 0) {
      return;
    }
    done += n;
  }
}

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
  if (!window_of(window, buffer)) return;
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
  if (!window_of(window, buffer)) return;
  SetConsoleCursorPosition(console_out, COORD{window.Left, window.Top});
}

// One whole sequence, ESC [ parameters final byte.
void apply_sequence(const std::string& sequence) {
  char final_byte = sequence.back();
  std::string parameters = sequence.substr(2, sequence.size() - 3);
  if (final_byte == 'm') {
    int value = 0;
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
  return 1;
}

void write_to_console(const char* bytes, std::size_t length) {
  std::string input = unfinished + std::string(bytes, length);
  unfinished.clear();
  std::string text;
  auto send_text = [&] {
    if (text.empty()) return;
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
      if (end >= input.size()) {
        unfinished = input.substr(at);
        break;
      }
      send_text();
      apply_sequence(input.substr(at, end - at + 1));
      at = end + 1;
      continue;
    }
    std::size_t size = utf8_length(static_cast<unsigned char>(input[at]));
    if (at + size > input.size()) {
      unfinished = input.substr(at);
      break;
    }
    text.append(input, at, size);
    at += size;
  }
  send_text();
}

// Text without a console is Windows text: its lines end with CR LF, where
// the screen writer ends them with a line feed alone.
void write_plain(const char* bytes, std::size_t length) {
  static bool after_carriage_return = false;
  std::string text;
  text.reserve(length + length / 16);
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] == '\n' && !after_carriage_return) text += '\r';
    text += bytes[i];
    after_carriage_return = bytes[i] == '\r';
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(plain_out, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0) {
      return;
    }
    done += n;
  }
}

// The UTF-16 unit a key event stands for, or -1 for none.
int unit_for_key(const KEY_EVENT_RECORD& key) {
  wchar_t ch = key.uChar.UnicodeChar;
  // A character typed as Alt and digits on the keypad arrives as Alt is let go.
  bool alt_code = !key.bKeyDown && key.wVirtualKeyCode == VK_MENU && ch != 0;
  if (!key.bKeyDown && !alt_code) return -1;
  // Alt and any key (Esc, Backspace, Enter or a character) is an extended
  // key, as on the PC keyboard; Ctrl and Alt together are AltGr, which
  // types the layout's characters.
  const DWORD alt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
  const DWORD ctrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
  if (!alt_code && (key.dwControlKeyState & alt) != 0 && (key.dwControlKeyState & ctrl) == 0) return -1;
  if (key.wVirtualKeyCode == VK_ESCAPE) return 27;
  if (ch == 0) return -1;
  return static_cast<int>(ch);
}

void append_utf8(std::string& bytes, int code) {
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    bytes += static_cast<char>(0xC0 | code >> 6);
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes += static_cast<char>(0xE0 | code >> 12);
    bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | code >> 18);
    bytes += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The character that a UTF-16 unit completes, or -1 while it waits for
// the second half of a pair; a half without its partner is "?".
int character_for_unit(int unit) {
  bool high = unit >= 0xD800 && unit <= 0xDBFF;
  bool low = unit >= 0xDC00 && unit <= 0xDFFF;
  if (high_surrogate != 0 && low) {
    int code = 0x10000 + ((high_surrogate - 0xD800) << 10) + (unit - 0xDC00);
    high_surrogate = 0;
    return code;
  }
  high_surrogate = 0;
  if (high) {
    high_surrogate = static_cast<wchar_t>(unit);
    return -1;
  }
  return low ? '?' : unit;
}

// False when the console can no longer be read.
bool take_input_events() {
  INPUT_RECORD events[kInputEventsPerRead];
  DWORD n = 0;
  if (!ReadConsoleInputW(console_in, events, kInputEventsPerRead, &n)) return false;
  for (DWORD i = 0; i < n; ++i) {
    if (events[i].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = events[i].Event.KeyEvent;
    int unit = unit_for_key(key);
    if (unit < 0) continue;
    int character = character_for_unit(unit);
    if (character < 0) continue;
    std::string bytes;
    append_utf8(bytes, character);
    WORD repeat = key.wRepeatCount == 0 ? 1 : key.wRepeatCount;
    for (WORD r = 0; r < repeat; ++r) key_bytes += bytes;
  }
  return true;
}

int next_key_byte() {
  if (key_next >= key_bytes.size()) {
    key_bytes.clear();
    key_next = 0;
    return -1;
  }
  return static_cast<unsigned char>(key_bytes[key_next++]);
}

int read_console_byte(int timeout_ms) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    int byte = next_key_byte();
    if (byte >= 0) return byte;
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      ULONGLONG spent = GetTickCount64() - start;
      wait = spent >= static_cast<ULONGLONG>(timeout_ms) ? 0 : static_cast<DWORD>(timeout_ms - spent);
    }
    HANDLE watched[2] = {wake_event, console_in};
    DWORD ready = WaitForMultipleObjects(wake_event != nullptr ? 2 : 1, wake_event != nullptr ? watched : watched + 1,
                                         FALSE, wait);
    if (ready == WAIT_TIMEOUT) return kReadTimedOut;
    if (wake_event != nullptr && ready == WAIT_OBJECT_0) return kReadInterrupted;
    // A console that can no longer be read has no end of input: it is gone.
    if (ready == WAIT_FAILED || !take_input_events()) return kReadFailed;
  }
}

// Standard input is a file or a pipe: it cannot be waited on with a
// deadline, and only the console's break key could wake it, which a
// process without a console does not get.
int read_plain_byte() {
  if (wake_event != nullptr && WaitForSingleObject(wake_event, 0) == WAIT_OBJECT_0) return kReadInterrupted;
  unsigned char byte = 0;
  DWORD n = 0;
  // A handle the process was started without, or a pipe whose writer has
  // gone, is the end of the input too.
  if (!ReadFile(plain_in, &byte, 1, &n, nullptr) || n == 0) return kReadEnded;
  return byte;
}

}  // namespace

bool open_terminal() {
  if (wake_event == nullptr) wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The run-time error report and plain text go out byte for byte.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  plain_in = GetStdHandle(STD_INPUT_HANDLE);
  plain_out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE in = open_console_device(L"CONIN$");
  HANDLE out = open_console_device(L"CONOUT$");
  if (is_console(in) && is_console(out)) {
    console_in = in;
    console_out = out;
    is_terminal = true;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console_out, &info)) start_attribute = info.wAttributes & 0xFF;
    current_attribute = start_attribute;
  } else {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  }
  return is_terminal;
}

bool console_is_terminal() { return is_terminal; }

bool escape_makes_alt_keys() { return false; }

// Standard input is a console in its own line mode where it echoes.
bool plain_input_shows_itself() {
  DWORD mode = 0;
  return plain_in != INVALID_HANDLE_VALUE && GetConsoleMode(plain_in, &mode) && (mode & ENABLE_ECHO_INPUT) != 0;
}

// The keys' bytes are UTF-8, made above from the console's UTF-16.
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

void enter_raw_mode() {
  if (!is_terminal || raw_mode_on) return;
  if (!GetConsoleMode(console_in, &saved_input_mode) || !GetConsoleMode(console_out, &saved_output_mode)) return;
  // Keys one by one without echo; Ctrl-C stays the system's, so that it
  // reaches the control handler as the break key.
  raw_input_mode = (saved_input_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                           ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT |
                                                           ENABLE_VIRTUAL_TERMINAL_INPUT)) |
                   ENABLE_PROCESSED_INPUT;
  // The screen writer wraps itself after the last column, and sends its
  // own few sequences, which this file turns into console calls.
  raw_output_mode = (saved_output_mode & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT |
                                                             ENABLE_VIRTUAL_TERMINAL_PROCESSING)) |
                    ENABLE_PROCESSED_OUTPUT;
  raw_mode_wanted = 1;
  raw_mode_on = 1;
  set_modes(raw_input_mode, raw_output_mode);
}

void note_colours_changed(bool changed) { colours_changed = changed ? 1 : 0; }

void restore_terminal() {
  raw_mode_wanted = 0;
  if (!is_terminal) return;
  put_back_colours();
  if (!raw_mode_on) return;
  set_modes(saved_input_mode, saved_output_mode);
  raw_mode_on = 0;
}

// A console process is not stopped and continued; these serve the seam.
void suspend_raw_mode() {
  if (!is_terminal) return;
  if (colours_changed) {
    put_back_colours();
    attributes_were_reset = 1;
  }
  if (!raw_mode_on) return;
  set_modes(saved_input_mode, saved_output_mode);
  raw_mode_on = 0;
}

void resume_raw_mode() {
  if (!raw_mode_wanted || raw_mode_on) return;
  raw_mode_on = 1;
  set_modes(raw_input_mode, raw_output_mode);
}

TerminalSize terminal_size() {
  SMALL_RECT window;
  COORD buffer;
  if (is_terminal && window_of(window, buffer)) {
    return {window.Right - window.Left + 1, window.Bottom - window.Top + 1};
  }
  return {kDefaultColumns, kDefaultLines};
}

void terminal_write(const char* bytes, std::size_t length) {
  if (is_terminal) {
    write_to_console(bytes, length);
  } else {
    write_plain(bytes, length);
  }
}

int terminal_read_byte(int timeout_ms) {
  return is_terminal ? read_console_byte(timeout_ms) : read_plain_byte();
}

void wake_terminal_read() {
  if (wake_event != nullptr) SetEvent(wake_event);
}

void discard_typeahead() {
  if (!is_terminal) return;
  FlushConsoleInputBuffer(console_in);
  key_bytes.clear();
  key_next = 0;
}
