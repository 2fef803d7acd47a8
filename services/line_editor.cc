#include "services/line_editor.h"

#include <string_view>

#include "services/break_test.h"
#include "services/error_numbers.h"
#include "services/io_error.h"
#include "services/key_characters.h"
#include "services/key_decoder.h"
#include "services/screen_writer.h"
#include "services/terminal.h"

InputLine input_line;
std::string question_text;

namespace {

constexpr int kNoMoreKeys = -1;  // the input ended or went away
constexpr int kShowAgain = -2;   // continued after a stop
constexpr int kCtrlA = 1;
constexpr int kCtrlD = 4;
constexpr int kCtrlF = 6;
constexpr int kBackspace = 8;
constexpr int kEnter = 13;
constexpr int kCtrlS = 19;
constexpr int kDelete = 127;  // what a terminal's Backspace key sends

KeyDecoder decoder;
// While the bytes of a character typed with Alt come in: they are dropped
// with it.
bool in_alt_character = false;
bool plain_input_ended = false;
DecodedKeys queued;
int queued_next = 0;

void echo(unsigned char ch) { screen_put(ch, text_attribute); }

void echo_character(int character) { screen_put_glyph(character_glyph(character), text_attribute); }

void echo_erase() {
  echo('\b');
  echo(' ');
  echo('\b');
}

int take_queued() {
  if (queued_next < queued.count) return queued.keys[queued_next++];
  return kNoMoreKeys;
}

// The next key, waiting as long as it takes; the screen is brought up to
// date before every wait.
int read_key() {
  for (;;) {
    int key = take_queued();
    if (key != kNoMoreKeys) return key;
    flush_screen();
    int byte = terminal_read_byte(awaits_escape_follow_up(decoder) ? kEscapeWaitMs : -1);
    if (byte == kReadInterrupted || byte == kReadResumed) {
      break_test();
      if (byte == kReadResumed) return kShowAgain;
      continue;  // a wake-up with no break behind it
    }
    if (byte == kReadEnded || byte == kReadFailed) return kNoMoreKeys;
    queued_next = 0;
    decoder.escape_makes_alt_keys = escape_makes_alt_keys();
    queued = byte == kReadTimedOut ? decode_pause(decoder)
                                   : decode_byte(decoder, static_cast<unsigned char>(byte));
  }
}

void erase_one(int& p) {
  if (p == 0) return;
  echo_erase();
  --p;
}

bool recall_one(int& p, int r) {
  if (p >= r || input_line.bytes[p] < 32) return false;
  echo_character(input_line.characters[p]);
  ++p;
  return true;
}

void type_character(int& p, int& r, int character) {
  if (p >= kMaxLineCharacters) return;
  input_line.bytes[p] = character < 256 ? static_cast<unsigned char>(character) : kWideCharacterByte;
  input_line.characters[p] = character;
  echo_character(character);
  ++p;
  if (p > r) r = p;
}

// A character cut short by another key shows as "?"; one typed with Alt
// goes with its key.
void end_character(int& p, int& r) {
  if (drop_unfinished_character() && !in_alt_character) type_character(p, r, '?');
  in_alt_character = false;
}

// After a stop the shell's lines may have taken the screen: the question
// and the answer so far on a fresh line, so that the screen shows what
// Enter will take.
void show_line_again(int p) {
  echo('\r');
  echo('\n');
  for (char ch : question_text) echo(static_cast<unsigned char>(ch));
  for (int i = 0; i < p; ++i) echo_character(input_line.characters[i]);
}

// Stores CR LF after the p characters; echoes the line end where the input
// does not show it by itself.
void finish_line(int p, bool echo_line_end) {
  if (echo_line_end) {
    echo('\r');
    echo('\n');
  } else {
    echo('\r');  // the screen's column is the first again; nothing is sent
  }
  input_line.bytes[p] = '\r';
  input_line.bytes[p + 1] = '\n';
  input_line.characters[p] = '\r';
  input_line.characters[p + 1] = '\n';
  input_line.end = p + 2;
  input_line.read_position = 0;
  question_text.clear();
}

bool edit_terminal_line() {
  int p = 0;
  int r = input_line.end;
  for (;;) {
    int key = read_key();
    if (key == kNoMoreKeys) {
      // A terminal has no end of input: it went away (a hang-up).
      set_io_error(error_number::read_fault);
      return false;
    }
    if (key == kShowAgain) {
      show_line_again(p);
      continue;
    }
    break_test();
    if (key >= kAltCharacterKey) {
      // Alt with a character: one ignored key, however many bytes it has.
      end_character(p, r);
      in_alt_character = take_character_byte(static_cast<unsigned char>(key - kAltCharacterKey)) ==
                         kCharacterUnfinished;
      continue;
    }
    if (key >= 128 && key <= 255) {
      // One byte of a character key in the keyboard's character set.
      int character = take_character_byte(static_cast<unsigned char>(key));
      if (character == kCharacterUnfinished) continue;
      // The Alt key's character, whole or cut short, goes with it; a byte
      // that cut it short may have begun the next character.
      if (!in_alt_character) type_character(p, r, character);
      in_alt_character = false;
      continue;
    }
    end_character(p, r);
    if (key == kEnter) {
      finish_line(p, true);
      return true;
    }
    if (key == kBackspace || key == kDelete || key == kCtrlS) {
      erase_one(p);
    } else if (key == kEscapeKey || key == kCtrlA) {
      while (p > 0) erase_one(p);
    } else if (key == kCtrlD) {
      recall_one(p, r);
    } else if (key == kCtrlF) {
      while (recall_one(p, r)) {
      }
    } else if (key >= 32 && key < 127) {
      type_character(p, r, key);
    }
  }
}

// At the end of plain input, a question still on its line gets its line
// end, so that the next text starts a line of its own.
void end_question_line() {
  if (screen_column() > 0) {
    echo('\r');
    echo('\n');
  }
  question_text.clear();
}

// Standard input holds the answers as plain lines; where it does not show
// them by itself (a file, a pipe), each is echoed so that the transcript
// shows it after its question, and each question read ends its line.
bool read_plain_line() {
  // Plain input that has come to its end stays there: no further wait, and
  // the line end written for the question goes out with the next text.
  if (plain_input_ended) {
    end_question_line();
    return false;
  }
  int p = 0;
  bool got_any = false;
  flush_screen();  // the question is out before the wait
  for (;;) {
    int byte = terminal_read_byte(-1);
    if (byte == kReadInterrupted || byte == kReadResumed) {
      break_test();
      continue;
    }
    if (byte == kReadFailed) {
      set_io_error(error_number::read_fault);
      return false;
    }
    if (byte == kReadEnded && !got_any) {
      end_question_line();
      plain_input_ended = true;
      return false;
    }
    if (byte == kReadEnded || byte == '\n') break;
    got_any = true;
    if (byte != '\r' && p < kMaxLineCharacters) {
      input_line.bytes[p] = static_cast<unsigned char>(byte);
      input_line.characters[p] = byte;
      ++p;
    }
  }
  bool echoed = !plain_input_shows_itself();
  if (echoed) {
    // The answer's bytes as the input has them, in its own character set.
    for (int i = 0; i < p; ++i) {
      const char* byte = reinterpret_cast<const char*>(input_line.bytes + i);
      if (input_line.bytes[i] < 128) {
        echo(input_line.bytes[i]);
      } else {
        screen_put_glyph(std::string_view(byte, 1), text_attribute);
      }
    }
  }
  finish_line(p, echoed);
  return true;
}

}  // namespace

bool edit_line() { return console_is_terminal() ? edit_terminal_line() : read_plain_line(); }
