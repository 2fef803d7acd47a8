// The one narrow layer between the console and the platform: the console
// device (or, without one, standard input and output as plain text), its
// raw mode, its size, and bytes in and out. Each platform has its own
// implementation of it.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

struct TerminalSize {
  int columns;
  int lines;
};

// What a read of one byte gave when it gave no byte.
constexpr int kReadTimedOut = -1;
constexpr int kReadInterrupted = -2;  // wake_terminal_read ended the wait
constexpr int kReadEnded = -3;        // the input is at its end
// The input can no longer be read: the terminal went away (a hang-up) or
// reading failed. Plain input's end is kReadEnded; a terminal has no end.
constexpr int kReadFailed = -4;
// The process was continued after a stop (kReadInterrupted with a reason):
// the screen may no longer show what the line editor holds.
constexpr int kReadResumed = -5;

// Set when the terminal's colours were put back to its defaults behind the
// screen writer's back (a stop), so that the next text sets its colour again.
extern volatile std::sig_atomic_t attributes_were_reset;

// Opens the console device; with none, or when the process is not in the
// terminal's foreground, falls back to standard input and output as plain
// text. A standard handle the process was started without is given the
// null device first. Returns whether a terminal was taken.
bool open_terminal();

// Whether the console is a terminal (rather than plain standard streams).
bool console_is_terminal();

// Without a terminal: whether standard input shows what is typed by itself
// where the screen goes (a terminal in its own line mode echoes each line),
// so that the answers read need no echo of the tools.
bool plain_input_shows_itself();

// Whether Alt with a key arrives as Esc and that key, as a terminal sends
// it (POSIX); a console that reads key events drops Alt keys itself, and
// its Esc and a key right after it are two keys (Windows).
bool escape_makes_alt_keys();

// Saves the terminal's modes once and sets the tools' raw mode: no echo,
// no line editing, no special keys but the interrupt key, no output flush
// on interrupt, no output processing.
void enter_raw_mode();

// From the screen writer: whether the terminal now shows colours other than
// its defaults. Only ever true where colour sequences may be sent at all.
void note_colours_changed(bool changed);

// The one way back for every end of a run (normal, run-time error, and
// every signal handler): the modes saved by enter_raw_mode and, where the
// screen changed them, the terminal's default colours. Safe in a signal
// handler; does nothing the second time.
void restore_terminal();

// For a stop and the continue after it: the saved modes and colours while
// stopped; when continued, whatever stopped the process (a stop that cannot
// be caught included, after which the shell gives the terminal back in its
// own modes), raw mode set again and the colours put back to the terminal's
// defaults for the screen writer to set anew, unless the run has restored
// the terminal for good meanwhile. The wait for a key then ends with
// kReadResumed. Safe in a signal handler.
void suspend_raw_mode();
void resume_raw_mode();

// The size the terminal reports, 80 by 25 when it reports none.
TerminalSize terminal_size();

// Writes all of the bytes; a failing console write is dropped.
void terminal_write(const char* bytes, std::size_t length);

// Waits for one byte of input, at most timeout_ms (forever when negative),
// and returns it, or kReadTimedOut, kReadInterrupted or kReadEnded.
int terminal_read_byte(int timeout_ms);

// Ends a wait in terminal_read_byte at once, or the next one if none is
// under way. Safe in a signal handler and from another thread.
void wake_terminal_read();

// Drops every key typed but not yet read.
void discard_typeahead();
