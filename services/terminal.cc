/*
 * Takes the controlling terminal when the process is in its foreground, otherwise stays on
 * standard input and output, and does byte I/O, size queries and raw mode on what it got.
 * open_terminal has to come before enter_raw_mode, which does nothing without a terminal.
 * saved_modes holds the modes to go back to, raw_mode_on tells that they are replaced at present,
 * and raw_mode_wanted tells whether resume_raw_mode may replace them again.
 */
#include "services/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "services/break_key.h"

volatile std::sig_atomic_t attributes_were_reset = 0;

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultLines = 25;

int input_fd = STDIN_FILENO;
int output_fd = STDOUT_FILENO;
bool is_terminal = false;
volatile bool raw_mode_on = false;
volatile bool raw_mode_wanted = false;
termios saved_modes{};

termios raw_modes_from(const termios& original) {
  termios raw = original;
  // Ctrl-S, Ctrl-Q, Ctrl-V, Ctrl-O, Ctrl-Z and Ctrl-\ reach the line editor
  // as their codes; only the interrupt key keeps its meaning.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF);
  // Without output processing a line feed no longer brings a carriage return with it, so text
  // written in raw mode has to send both.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  // NOFLSH keeps the screen text already written when the break key is hit.
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  // A read waits for at least one byte and has no timer of its own; the time limit comes from poll
  // in terminal_read_byte.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

void set_modes(const termios& modes, int when) {
  while (tcsetattr(input_fd, when, &modes) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool open_terminal() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios modes{};
  // A background job (a script started with &) must not take the terminal
  // over: the system would stop it at its first change of modes.
  if (fd >= 0 && tcgetattr(fd, &modes) == 0 && tcgetpgrp(fd) == getpgrp()) {
    input_fd = output_fd = fd;
    is_terminal = true;
  } else if (fd >= 0) {
    close(fd);
  }
  return is_terminal;
}

bool console_is_terminal() { return is_terminal; }

void enter_raw_mode() {
  if (!is_terminal) return;
  // The modes are saved only while raw mode is off; a second call would otherwise save the raw
  // modes as the ones to go back to.
  if (!raw_mode_on && tcgetattr(input_fd, &saved_modes) != 0) return;
  set_modes(raw_modes_from(saved_modes), TCSANOW);
  raw_mode_on = true;
  raw_mode_wanted = true;
}

void leave_raw_mode() {
  raw_mode_wanted = false;
  if (!raw_mode_on) return;
  set_modes(saved_modes, TCSADRAIN);
  raw_mode_on = false;
}

// Unlike leave_raw_mode, this does not wait for pending output to drain. Clearing raw_mode_wanted
// keeps a later resume_raw_mode from setting raw mode again.
void leave_raw_mode_now() {
  raw_mode_wanted = false;
  suspend_raw_mode();
}

void suspend_raw_mode() {
  if (!raw_mode_on) return;
  tcsetattr(input_fd, TCSANOW, &saved_modes);
  raw_mode_on = false;
}

void resume_raw_mode() {
  if (!raw_mode_wanted || raw_mode_on) return;
  termios raw = raw_modes_from(saved_modes);
  tcsetattr(input_fd, TCSANOW, &raw);
  raw_mode_on = true;
}

TerminalSize terminal_size() {
  winsize size{};
  // A zero in either field rejects both: 0 columns by 50 lines gives 80 by 25.
  if (is_terminal && ioctl(output_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 0) {
    return {size.ws_col, size.ws_row};
  }
  return {kDefaultColumns, kDefaultLines};
}

void terminal_write(const char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    // A write may take fewer bytes than asked: if 4 of 10 go out, the next round starts at byte 4
    // with 6 left.
    ssize_t n = write(output_fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int terminal_read_byte(int timeout_ms) {
  pollfd watched[2] = {{input_fd, POLLIN, 0}, {break_wake_fd(), POLLIN, 0}};
  for (;;) {
    int ready = poll(watched, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) {
      if (break_pending) return kReadInterrupted;
      continue;
    }
    if (ready < 0) return kReadEnded;
    if (ready == 0) return kReadTimedOut;
    // The break descriptor is looked at before the input, so a break wins over a key that is ready
    // too.
    if (watched[1].revents != 0) return kReadInterrupted;
    // Unsigned, so that byte 255 comes back as 255 and not as -1, which is kReadTimedOut.
    unsigned char byte;
    ssize_t n = read(input_fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return kReadEnded;
  }
}

void discard_typeahead() {
  if (is_terminal) tcflush(input_fd, TCIFLUSH);
}
