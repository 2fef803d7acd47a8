#include "services/console_keys-win32.h"

namespace {

constexpr DWORD kInputEventsPerRead = 16;

// Bytes of keys read from the console but not yet taken.
std::string key_bytes;
std::size_t key_next = 0;
// The first half of a character beyond the 16-bit range (a surrogate
// pair), waiting for its second, 0 when none.
wchar_t high_surrogate = 0;

// The UTF-16 unit a key event stands for, or -1 for none.
int unit_for_key(const KEY_EVENT_RECORD& key) {
  wchar_t ch = key.uChar.UnicodeChar;
  // A character typed as Alt and digits on the keypad arrives as Alt is let go.
  bool alt_code = !key.bKeyDown && key.wVirtualKeyCode == VK_MENU && ch != 0;
  if (!key.bKeyDown && !alt_code) return -1;
  // Alt and any key (Esc, Backspace, Enter or a character) is an extended
  // key, as on the PC keyboard; Ctrl and Alt together are AltGr, which
  // types the layout's printable characters. With a control character they
  // are Alt with a control key (a terminal's Esc and DEL, or Esc and
  // Ctrl-A, in one write), an Alt key as well.
  const DWORD alt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
  const DWORD ctrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
  bool control_character = ch < 0x20 || ch == 0x7F;
  bool alt_gr = (key.dwControlKeyState & ctrl) != 0 && !control_character;
  if (!alt_code && (key.dwControlKeyState & alt) != 0 && !alt_gr) return -1;
  if (key.wVirtualKeyCode == VK_ESCAPE) return 27;
  if (ch == 0) return -1;
  return static_cast<int>(ch);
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

}  // namespace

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

bool take_input_events(HANDLE in) {
  INPUT_RECORD events[kInputEventsPerRead];
  DWORD n = 0;
  if (!ReadConsoleInputW(in, events, kInputEventsPerRead, &n)) return false;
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

void drop_key_bytes() {
  key_bytes.clear();
  key_next = 0;
}
