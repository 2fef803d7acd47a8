#include "services/line_editor.h"

#include "services/break_handling.h"
#include "services/key_decoder.h"
#include "services/screen_writer.h"
#include "services/terminal.h"

InputLine input_line;

namespace {

constexpr int kNoMoreKeys = -1;
constexpr int kCtrlA = 1;
constexpr int kCtrlD = 4;
constexpr int kCtrlF = 6;
constexpr int kBackspace = 8;
constexpr int kEnter = 13;
constexpr int kCtrlS = 19;
constexpr int kDelete = 127;  // what a terminal's Backspace key sends

KeyDecoder decoder;
DecodedKeys queued;
int queued_next = 0;

void echo(unsigned char ch) { screen_put(ch, text_attribute); }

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
    if (byte == kReadInterrupted) {
      break_test();
      continue;  // a wake-up with no break behind it
    }
    if (byte == kReadEnded) return kNoMoreKeys;
    queued = byte == kReadTimedOut ? decode_pause(decoder)
                                   : decode_byte(decoder, static_cast<unsigned char>(byte));
    queued_next = 0;
  }
}

void erase_one(int& p) {
  if (p == 0) return;
  echo_erase();
  --p;
}

bool recall_one(int& p, int r) {
  if (p >= r || input_line.bytes[p] < 32) return false;
  echo(input_line.bytes[p]);
  ++p;
  return true;
}

void finish_line(int p) {
  echo('\r');
  echo('\n');
  input_line.bytes[p] = '\r';
  input_line.bytes[p + 1] = '\n';
  input_line.end = p + 2;
  input_line.read_position = 0;
}

bool edit_terminal_line() {
  int p = 0;
  int r = input_line.end;
  for (;;) {
    int key = read_key();
    if (key == kNoMoreKeys) return false;
    break_test();
    if (key == kEnter) {
      finish_line(p);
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
    } else if (key >= 32 && key <= 255 && p < kMaxLineCharacters) {
      input_line.bytes[p++] = static_cast<unsigned char>(key);
      echo(static_cast<unsigned char>(key));
      if (p > r) r = p;
    }
  }
}

// Standard input holds the answers as plain lines; each is echoed so that
// the transcript shows it after its question.
bool read_plain_line() {
  int p = 0;
  bool got_any = false;
  flush_screen();  // the question is out before the wait
  for (;;) {
    int byte = terminal_read_byte(-1);
    if (byte == kReadInterrupted) {
      break_test();
      continue;
    }
    if (byte == kReadEnded && !got_any) return false;
    if (byte == kReadEnded || byte == '\n') break;
    got_any = true;
    if (byte != '\r' && p < kMaxLineCharacters) input_line.bytes[p++] = static_cast<unsigned char>(byte);
  }
  for (int i = 0; i < p; ++i) echo(input_line.bytes[i]);
  finish_line(p);
  return true;
}

}  // namespace

bool edit_line() { return console_is_terminal() ? edit_terminal_line() : read_plain_line(); }
