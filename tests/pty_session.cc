#include "tests/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/processes.h"
#include "tests/spin_guard.h"
#include "tests/waits.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string utf8(std::uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

}  // namespace

struct PtySession::Emulator {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  int scrolled = 0;
  int rows = 0;
  int columns = 0;
};

namespace {

// What the terminal's default foreground stands for: -1, or where the
// tools' console reaches the terminal through a translation that shows the
// console's start attribute as the terminal's defaults (wine's console on
// a pseudo-terminal), that attribute's palette number, as
// TALLY_TERMINAL_DEFAULT_COLOUR gives it.
int default_colour() {
  static const int colour = [] {
    std::string value = setting_or("TALLY_TERMINAL_DEFAULT_COLOUR", "");
    return value.empty() ? -1 : std::stoi(value);
  }();
  return colour;
}

int count_scrolled_line(int, const VTermScreenCell*, void* user) {
  ++static_cast<PtySession::Emulator*>(user)->scrolled;
  return 1;
}

}  // namespace

PtySession::PtySession(const std::string& dir, const std::vector<std::string>& argv, int columns,
                       int lines, const std::vector<std::string>& environment)
    : emulator_(std::make_unique<Emulator>()), dir_(dir), argv_(argv), environment_(environment) {
  size_.ws_col = static_cast<unsigned short>(columns);
  size_.ws_row = static_cast<unsigned short>(lines);
  behind_wine_ = !argv.empty() && std::filesystem::path(argv.front()).filename() == "wine";
  start();
  emulator_->rows = lines;
  emulator_->columns = columns;
  emulator_->vt = vterm_new(lines, columns);
  vterm_set_utf8(emulator_->vt, 1);
  emulator_->screen = vterm_obtain_screen(emulator_->vt);
  static VTermScreenCallbacks callbacks{};
  callbacks.sb_pushline = count_scrolled_line;
  vterm_screen_set_callbacks(emulator_->screen, &callbacks, emulator_.get());
  vterm_screen_reset(emulator_->screen, 1);
}

void PtySession::start() {
  ++starts_;
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size_) != 0) throw std::runtime_error("openpty");
  // The modes the process finds, taken before it is there to change them.
  tcgetattr(master_, &start_modes_);
  std::vector<std::string> settings{"TERM=xterm-256color"};
  settings.insert(settings.end(), environment_.begin(), environment_.end());
  PreparedCommand command = prepare_command(argv_, settings);
  pid_ = fork_dying_with_test();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    close(master_);
    if (login_tty(slave) != 0 || chdir(dir_.c_str()) != 0) _exit(126);
    exec_or_die(command);
  }
  close(slave);
}

void PtySession::start_again_if_wine_failed_to_start() {
  if (!behind_wine_ || typed_ || !raw_.empty() || starts_ > 2 || status_ >= 0 || master_ < 0) return;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return;
  if (decode_wait_status(status) != 1) {
    status_ = decode_wait_status(status);
    ending_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return;
  }
  close(master_);
  start();
}

PtySession::~PtySession() {
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  vterm_free(emulator_->vt);
}

void PtySession::check_for_a_spin() {
  if (status_ < 0 && pid_ > 0 && elapsed_ms(last_spin_check_) >= 250) {
    last_spin_check_ = Clock::now();
    stopped_a_spin(pid_, "the program on the terminal");
  }
}

void PtySession::pump(int timeout_ms) {
  // A run that spins ends the test's wait at once, whether it writes to
  // the terminal all the while or not.
  check_for_a_spin();
  start_again_if_wine_failed_to_start();
  if (master_ < 0) {
    usleep(static_cast<useconds_t>(timeout_ms) * 1000);  // nothing to read after a hang-up
    return;
  }
  // Waits up to timeout_ms for the first bytes, then takes what follows
  // them closely.
  int wait = timeout_ms;
  for (;;) {
    pollfd watched{master_, POLLIN, 0};
    if (poll(&watched, 1, wait) <= 0) return;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return;  // EIO once the last slave handle is closed
    raw_.append(buffer, static_cast<std::size_t>(n));
    std::string shown(buffer, static_cast<std::size_t>(n));
    if (latin1_screen_) {
      // A Latin-1 terminal: each byte is its character; libvterm takes them
      // as UTF-8.
      shown.clear();
      for (ssize_t i = 0; i < n; ++i) shown += utf8(static_cast<unsigned char>(buffer[i]));
    }
    vterm_input_write(emulator_->vt, shown.data(), shown.size());
    check_for_a_spin();
    wait = 10;
  }
}

// Wine's console takes the terminal into raw mode a few milliseconds after
// the program's first output, when the program first waits for a key. Keys
// typed before that would meet the terminal's own line editing (its kill
// key, Enter as a line feed, Ctrl-C as a signal), which a Windows console
// never applies.
void PtySession::type(const std::string& keys) {
  if (behind_wine_) wait_until([&] { return (modes().c_lflag & ICANON) == 0; }, 5000);
  typed_ = true;
  std::size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool PtySession::wait_until(const std::function<bool()>& condition, int timeout_ms) {
  Clock::time_point start = Clock::now();
  while (!condition()) {
    if (elapsed_ms(start) >= timeout_ms) return false;
    pump(50);
  }
  return true;
}

bool PtySession::wait_for_keys_read(int timeout_ms) {
  Clock::time_point start = Clock::now();
  for (;;) {
    // The bytes still waiting in the terminal's input, as its other side
    // sees them.
    int slave = master_ >= 0 ? open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    int unread = -1;
    if (slave >= 0 && ioctl(slave, FIONREAD, &unread) != 0) unread = -1;
    if (slave >= 0) close(slave);
    if (unread == 0) return true;
    if (unread < 0 || elapsed_ms(start) >= timeout_ms) return false;
    pump(1);  // looked at closely: a read may have to come soon after it
  }
}

bool PtySession::wait_for_text(const std::string& text, int timeout_ms) {
  return wait_until([&] { return screen_text().find(text) != std::string::npos; }, timeout_ms);
}

bool PtySession::wait_for_line(int row, const std::string& text, int timeout_ms) {
  return wait_until([&] { return line(row) == text; }, timeout_ms);
}

int PtySession::wait_exit(int timeout_ms) {
  Clock::time_point start = Clock::now();
  while (status_ < 0 && elapsed_ms(start) < timeout_ms) {
    pump(50);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = decode_wait_status(status);
      ending_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
  }
  pump(100);  // whatever is still on its way to the screen
  return status_;
}

void PtySession::send_signal(int signal_number) { kill(pid_, signal_number); }

void PtySession::hang_up() {
  pump(50);
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void PtySession::set_modes(const termios& modes) { tcsetattr(master_, TCSANOW, &modes); }

void PtySession::write_to_terminal(const std::string& text) {
  int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
  if (slave < 0) throw std::runtime_error("no terminal to write to");
  [[maybe_unused]] ssize_t n = ::write(slave, text.data(), text.size());
  close(slave);
}

void PtySession::use_latin1_screen() { latin1_screen_ = true; }

ScreenCell PtySession::cell(int row, int column) const {
  VTermScreenCell found{};
  vterm_screen_get_cell(emulator_->screen, VTermPos{row, column}, &found);
  ScreenCell shown{found.chars[0] == 0 ? " " : utf8(found.chars[0]), default_colour(), found.attrs.blink != 0};
  if (VTERM_COLOR_IS_INDEXED(&found.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&found.fg)) {
    // The terminal's index is ANSI's; the palette's order differs.
    static const int palette_for_ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    shown.colour = palette_for_ansi[found.fg.indexed.idx & 0x0F];
  }
  return shown;
}

std::string PtySession::line(int row) const {
  std::string text;
  for (int column = 0; column < emulator_->columns; ++column) text += cell(row, column).text;
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string PtySession::screen_text() const {
  std::string text;
  for (int row = 0; row < emulator_->rows; ++row) text += line(row) + "\n";
  return text;
}

int PtySession::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vt), &pos);
  return pos.row;
}

int PtySession::cursor_column() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vt), &pos);
  return pos.col;
}

int PtySession::scrolled_lines() const { return emulator_->scrolled; }

termios PtySession::modes() const {
  termios now{};
  if (master_ >= 0) tcgetattr(master_, &now);
  return now;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
