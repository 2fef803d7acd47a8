// The terminal on POSIX systems: the controlling terminal /dev/tty, set to
// raw mode with termios; without one, standard input and output. Keys and
// their echo are in the locale's character set (LC_CTYPE).
//
// Escape sequence it sends itself (the screen writer sends the rest):
//   ESC [ 0 m   colours back to the terminal's defaults, at the end of a
//               run and at a stop, where the screen had changed them
#include "services/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>

volatile std::sig_atomic_t attributes_were_reset = 0;

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultLines = 25;
constexpr char kResetColours[] = "\x1b[0m";

int input_fd = STDIN_FILENO;
int output_fd = STDOUT_FILENO;
bool is_terminal = false;
// Raw mode is one guarded state that signal handlers read: raw_mode_on is
// set before the modes change and cleared only after they are back, so a
// signal at any instant finds what it has to undo.
volatile std::sig_atomic_t raw_mode_on = 0;
volatile std::sig_atomic_t raw_mode_wanted = 0;
volatile std::sig_atomic_t colours_changed = 0;
termios saved_modes{};
termios raw_modes{};
// Written by wake_terminal_read, watched by terminal_read_byte. The pipe is
// made at the first wait for a key, so a run that never waits makes none;
// a wake before it exists is kept in wake_requested.
int wake_pipe[2] = {-1, -1};
volatile std::sig_atomic_t wake_requested = 0;
// Set by a continue after a stop, taken by the next wait for a key.
volatile std::sig_atomic_t resumed = 0;

termios raw_modes_from(const termios& original) {
  termios raw = original;
  // Ctrl-S, Ctrl-Q, Ctrl-V, Ctrl-O, Ctrl-Z and Ctrl-\ reach the line editor
  // as their codes; only the interrupt key keeps its meaning.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  // NOFLSH keeps the screen text already written when the break key is hit.
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// tcsetattr and write are async-signal-safe; these run in handlers too.
void set_modes(const termios& modes) {
  while (tcsetattr(input_fd, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

void write_reset_colours() {
  if (!colours_changed) return;
  colours_changed = 0;
  terminal_write(kResetColours, sizeof kResetColours - 1);
}

bool make_wake_pipe() {
  if (wake_pipe[0] >= 0) return true;
#if defined(__linux__)
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) return true;
#endif
  if (pipe(wake_pipe) != 0) return false;
  for (int fd : wake_pipe) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

void drain_wake_pipe() {
  char drained[16];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], drained, sizeof drained) > 0) {
  }
}

// A standard handle the tool was started without (a script's <&- or >&-)
// is given /dev/null, so that no handle opened later, the wake pipe or a
// file, takes its number and is read as the input or written as the screen.
void fill_closed_standard_handles() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

}  // namespace

bool open_terminal() {
  fill_closed_standard_handles();
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios modes{};
  // A background job (a script started with &) must not take the terminal
  // over: the system would stop it at its first change of modes.
  if (fd >= 0 && tcgetattr(fd, &modes) == 0 && tcgetpgrp(fd) == getpgrp()) {
    input_fd = output_fd = fd;
    is_terminal = true;
    // The keys and their echo in the locale's character set; plain input
    // and output pass bytes through as they are and need no locale.
    std::setlocale(LC_CTYPE, "");
  } else if (fd >= 0) {
    close(fd);
  }
  return is_terminal;
}

bool console_is_terminal() { return is_terminal; }

bool escape_makes_alt_keys() { return true; }

// Its echo is on that terminal: where the screen goes elsewhere (a file),
// the answers are written there as well.
bool plain_input_shows_itself() { return isatty(input_fd) == 1 && isatty(output_fd) == 1; }

void enter_raw_mode() {
  if (!is_terminal || raw_mode_on) return;
  if (tcgetattr(input_fd, &saved_modes) != 0) return;
  raw_modes = raw_modes_from(saved_modes);
  raw_mode_wanted = 1;
  raw_mode_on = 1;
  set_modes(raw_modes);
}

void note_colours_changed(bool changed) { colours_changed = changed ? 1 : 0; }

void restore_terminal() {
  raw_mode_wanted = 0;
  write_reset_colours();
  if (!raw_mode_on) return;
  set_modes(saved_modes);
  raw_mode_on = 0;
}

void suspend_raw_mode() {
  if (colours_changed) {
    write_reset_colours();
    attributes_were_reset = 1;
  }
  if (!raw_mode_on) return;
  set_modes(saved_modes);
  raw_mode_on = 0;
}

void resume_raw_mode() {
  if (!raw_mode_wanted) return;
  // raw_mode_on may still be set: a SIGSTOP gave no chance to give the
  // terminal back, and the shell has put its own modes on it since.
  raw_mode_on = 1;
  set_modes(raw_modes);
  if (colours_changed) {
    write_reset_colours();
    attributes_were_reset = 1;
  }
  resumed = 1;
  wake_terminal_read();
}

TerminalSize terminal_size() {
  winsize size{};
  if (is_terminal && ioctl(output_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 0) {
    return {size.ws_col, size.ws_row};
  }
  return {kDefaultColumns, kDefaultLines};
}

void terminal_write(const char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = write(output_fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

namespace {

// Whether plain input is a terminal, asked at the first wait for a key:
// once the terminal is hung up it no longer says so.
int plain_input_terminal = -1;

// Plain input from a terminal (the tool in a session of its own) that
// reads no byte: the end typed there (Ctrl-D), or a hang-up, which poll
// tells apart.
bool plain_terminal_hung_up(short events) { return (events & (POLLHUP | POLLERR)) != 0 && plain_input_terminal == 1; }

}  // namespace

int terminal_read_byte(int timeout_ms) {
  if (!make_wake_pipe()) wake_pipe[0] = wake_pipe[1] = -1;
  if (!is_terminal && plain_input_terminal < 0) plain_input_terminal = isatty(input_fd);
  pollfd watched[2] = {{input_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
  for (;;) {
    // A wake is in the flag, in the pipe, or both; each is taken alike.
    if (wake_requested || watched[1].revents != 0) {
      wake_requested = 0;
      drain_wake_pipe();
      if (resumed) {
        resumed = 0;
        return kReadResumed;
      }
      return kReadInterrupted;
    }
    int ready = poll(watched, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return kReadFailed;
    if (ready == 0) return kReadTimedOut;
    if (watched[1].revents != 0) continue;
    unsigned char byte;
    ssize_t n = read(input_fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A terminal in raw mode never comes to an end: no byte there means it
    // went away (a hang-up gives end of input or EIO). Plain input ends,
    // but for a terminal that was hung up: its end answers nothing.
    if (n == 0 && !is_terminal && !plain_terminal_hung_up(watched[0].revents)) return kReadEnded;
    return kReadFailed;
  }
}

void wake_terminal_read() {
  int saved_errno = errno;
  wake_requested = 1;
  if (wake_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

void discard_typeahead() {
  if (is_terminal) tcflush(input_fd, TCIFLUSH);
}
