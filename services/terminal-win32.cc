// The terminal on Windows: the console itself (CONIN$ and CONOUT$), also
// when standard input and output are redirected; without a console (a
// service, a scheduled task), standard input and output as plain text,
// its lines ending with CR LF.
//
// The console's screen (console_screen-win32) takes the screen writer's
// sequences and text; its keys (console_keys-win32) come in as input
// events. This file holds the console's modes, raw and as they were, and
// the reads with their deadline.
#include "services/terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "services/console_keys-win32.h"
#include "services/console_screen-win32.h"

volatile std::sig_atomic_t attributes_were_reset = 0;

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultLines = 25;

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

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

HANDLE open_console_device(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

void put_back_colours() {
  if (!colours_changed) return;
  colours_changed = 0;
  put_back_start_attribute();
}

void set_modes(DWORD input_mode, DWORD output_mode) {
  SetConsoleMode(console_in, input_mode);
  SetConsoleMode(console_out, output_mode);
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
    if (ready == WAIT_FAILED || !take_input_events(console_in)) return kReadFailed;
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
    begin_console_screen(console_out);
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
  if (is_terminal && console_window(window, buffer)) {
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
  drop_key_bytes();
}
