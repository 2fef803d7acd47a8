// The one narrow layer between the console and the platform: the
// controlling terminal (or, without one, standard input and output), its
// raw mode, its size, and bytes in and out.
#pragma once

#include <csignal>
#include <cstddef>

struct TerminalSize {
  int columns;
  int lines;
};

// What a read of one byte gave when it gave no byte.
constexpr int kReadTimedOut = -1;
constexpr int kReadInterrupted = -2;  // the break key woke the wait
constexpr int kReadEnded = -3;        // the input is at its end

// Set when a signal handler has put the terminal's colours back to its
// defaults, so that the next text sets its colour again.
extern volatile std::sig_atomic_t attributes_were_reset;

// Opens the controlling terminal; with none, or when the process is not in
// the terminal's foreground, falls back to standard input and output as
// plain text. Returns whether a terminal was taken.
bool open_terminal();

// Whether the console is a terminal (rather than plain standard streams).
bool console_is_terminal();

// Saves the terminal's modes once and sets the tools' raw mode: no echo,
// no line editing, no special keys but the interrupt key, no output flush
// on interrupt, no output processing.
void enter_raw_mode();

// Puts back the modes saved by enter_raw_mode, letting written output drain.
void leave_raw_mode();

// The same from a signal handler that ends the process: async-signal-safe,
// does not wait.
void leave_raw_mode_now();

// For a stop and the continue after it, from their signal handlers: the
// saved modes while stopped, raw mode again when continued, if still wanted.
void suspend_raw_mode();
void resume_raw_mode();

// The size the terminal reports, 80 by 25 when it reports none.
TerminalSize terminal_size();

// Writes all of the bytes; a failing console write is dropped.
void terminal_write(const char* bytes, std::size_t length);

// Waits for one byte of input, at most timeout_ms (forever when negative),
// and returns it, or kReadTimedOut, kReadInterrupted or kReadEnded.
int terminal_read_byte(int timeout_ms);

// Drops every key typed but not yet read.
void discard_typeahead();
