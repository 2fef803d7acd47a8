// A tool run on a pseudo-terminal as a person meets it: the keys typed,
// the screen kept by a real terminal emulator (libvterm) and read back.
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The palette number a screen cell shows (0 to 15), or -1 for the
// terminal's default colour (see default_colour in pty_session.cc).
struct ScreenCell {
  std::string text;  // the character, UTF-8; a blank for an empty cell
  int colour;
  bool blink;
};

// A tool run on a pseudo-terminal whose screen is kept by libvterm.
class PtySession {
 public:
  PtySession(const std::string& dir, const std::vector<std::string>& argv, int columns = 80,
             int lines = 25, const std::vector<std::string>& environment = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types keys; behind wine, once wine's console has taken the terminal
  // into raw mode (see pty_session.cc).
  void type(const std::string& keys);
  // Waits until the process (or, behind wine, its console) has read every
  // key typed so far, so that the next keys come in a read of their own;
  // false after timeout_ms.
  bool wait_for_keys_read(int timeout_ms = 30000);
  // Waits until the screen shows text somewhere; false after timeout_ms.
  bool wait_for_text(const std::string& text, int timeout_ms = 30000);
  // Waits until condition holds, reading the screen meanwhile.
  bool wait_until(const std::function<bool()>& condition, int timeout_ms = 30000);
  // Waits until the screen's line row reads text (trailing blanks dropped).
  bool wait_for_line(int row, const std::string& text, int timeout_ms = 30000);
  // Waits for the end of the process and of its output; returns how it ended.
  int wait_exit(int timeout_ms = 60000);
  void send_signal(int signal_number);
  pid_t pid() const { return pid_; }
  // The signal that ended the process, 0 when it exited (after wait_exit).
  int ending_signal() const { return ending_signal_; }

  // The terminal goes away while the process runs, as when a window is
  // closed or a connection drops: the master side is closed.
  void hang_up();
  // Sets the terminal's modes, as a shell does when it takes the terminal
  // back from a stopped job.
  void set_modes(const termios& modes);
  // Writes text to the terminal as another program of the session does (a
  // shell's job lines); it shows on the screen like the process's output.
  void write_to_terminal(const std::string& text);
  // The screen as a terminal in Latin-1 shows it, one byte a character;
  // before anything is read.
  void use_latin1_screen();

  std::string line(int row) const;
  std::string screen_text() const;  // every line, each followed by "\n"
  ScreenCell cell(int row, int column) const;
  int cursor_row() const;
  int cursor_column() const;
  int scrolled_lines() const;
  const std::string& raw_output() const { return raw_; }
  // The terminal's modes as the master side sees them, and as they were
  // when the session began.
  termios modes() const;
  const termios& modes_at_start() const { return start_modes_; }
  // Reads what the process wrote for up to timeout_ms.
  void pump(int timeout_ms);

  struct Emulator;

 private:
  // Opens the terminal and starts the program on it.
  void start();
  // Wine, started many at once on a busy machine, now and then fails to
  // start a program at all (see run_plain): a start that ended with status
  // 1 before a byte reached the terminal or a key was typed is made again.
  void start_again_if_wine_failed_to_start();
  // Stops a spinning program (see tests/spin_guard.h), looked at every
  // 250 ms.
  void check_for_a_spin();

  std::unique_ptr<Emulator> emulator_;
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  int ending_signal_ = 0;
  std::string raw_;
  termios start_modes_{};
  bool behind_wine_ = false;
  std::string dir_;
  std::vector<std::string> argv_;
  std::vector<std::string> environment_;
  winsize size_{};
  bool typed_ = false;
  int starts_ = 0;
  bool latin1_screen_ = false;
  std::chrono::steady_clock::time_point last_spin_check_{};
};

// Whether two sets of terminal modes agree in every flag and special key.
bool same_modes(const termios& a, const termios& b);
