// The console as a person at a terminal meets it: colours, wrapping and
// scrolling, the line editor's keys, the break key and the terminal's modes.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "services/line_editor.h"
#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"

namespace {

constexpr int kQuestionRow = 10;
const std::string kQuestion = "Amount to add to the above total:";


// Vellmsgs in prompt mode on a board whose posts counter is 100.
struct PromptRun {
  ScratchBoard board;
  std::unique_ptr<PtySession> session;

  explicit PromptRun(int columns = 80, int lines = 25) {
    board.write("Status.Dat", status_record_bytes({{5442, 100}}));
    session = std::make_unique<PtySession>(board.dir(), tool_command("Vellmsgs"),
                                           columns, lines);
    EXPECT_TRUE(session->wait_for_text(kQuestion)) << session->screen_text();
  }
  int posts() const { return count_at(board.read("Status.Dat"), 5442); }
};

// The keys typed at the prompt of a fresh PromptRun: the run saves, the
// question line shows the echo, and the amount added is the answer's.
void expect_answer(const std::string& keys, int added, const std::string& echoed) {
  PromptRun run;
  run.session->type(keys);
  EXPECT_EQ(run.session->wait_exit(), 0) << run.session->screen_text();
  EXPECT_EQ(run.session->line(kQuestionRow), kQuestion + echoed);
  EXPECT_EQ(run.posts(), static_cast<std::int16_t>(100 + added));
}

TEST(LineEditor, EditsTheAnswerWithItsKeys) {
  struct Case {
    const char* what;
    std::string keys;
    int added;
    std::string echoed;  // the question line as it stands after Enter
  };
  const Case cases[] = {
      {"digits", "12\r", 12, "12"},
      {"blanks around", "  12  \r", 12, "  12"},
      {"sign", "-7\r", -7, "-7"},
      {"hexadecimal", "$1f\r", 31, "$1f"},
      {"Backspace as 8", "19\b2\r", 12, "12"},
      {"Backspace as 127", "19\x7f" "2\r", 12, "12"},
      {"Ctrl-S erases", "19\x13" "2\r", 12, "12"},
      {"Backspace at the start", "\b\b4\r", 4, "4"},
      {"Ctrl-A erases the line", "123\x01" "6\r", 6, "6"},
      {"Ctrl-D recalls one erased character", "123\x01\x04\x04\r", 12, "12"},
      {"Ctrl-F recalls what was erased", "123\x01\x06\r", 123, "123"},
      {"Ctrl-F recalls an answer that begins with blanks", "  12\x01\x06\r", 12, "  12"},
      {"the first number of the line", "5 9\r", 5, "5 9"},
      {"low 16 bits", "70000\r", 4464, "70000"},
      {"a token of 32 characters", std::string(31, '0') + "5\r", 5, std::string(31, '0') + "5"},
      {"33 characters: a token of the first 32", std::string(32, '0') + "5\r", 0, std::string(32, '0') + "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_answer(c.keys, c.added, c.echoed);
  }
}

// Esc and a printable key at once is Alt with that key (metaSendsEscape):
// one ignored key, as the PC keyboard's Alt combinations are; Esc before a
// key that is not printable is still Esc.
TEST(LineEditor, EscWithAPrintableKeyAtOnceIsOneIgnoredAltKey) {
  expect_answer("123\x1b" "5\r", 123, "123");
  expect_answer("12\x1bx\x1b 3\r", 123, "123");
}

// Apart from the table, as a console that turns a terminal's bytes into
// keys of its own (wine's on a pseudo-terminal) cannot show them: the
// sequences of every kind of terminal, the keys that the terminal itself
// gives a meaning.

// Not under wine: wine's console on a pseudo-terminal knows neither every
// terminal's sequences nor its special keys, nor a single-byte character set
// (a Windows console reads and writes UTF-16).
TEST(LineEditor, TheTerminalsKeySequencesAreIgnoredAndItsSpecialKeysReachTheEditor) {
  expect_answer("\x1b[A5\x1bOB\x1b[15~\x1b[[A\x1b[1;5C\r", 5, "5");
  // SS3 with parameters: Shift-F1, Ctrl-up.
  expect_answer("\x1bO1;2P6\x1bO5A\x1bO2R\r", 6, "6");
  expect_answer("\x1a\x1c\x11\x16\x0f\x02" "3\r", 3, "3");
}

// Each byte of the sequence is read on its own before the next is typed.
// The byte after Esc counts only within the editor's short wait for it;
// where this test could not type it that soon after the Esc (a busy
// machine), the try tells nothing and is made again.
// Not under wine: a sequence whose bytes come in reads of their own; wine's console,
// not the editor, reads the terminal and joins them, within a wait of its own that
// is shorter than the editor's (bytes the editor would still join come out of it as
// other keys).
TEST(LineEditor, ASequenceSplitAcrossReadsIsOneIgnoredKey) {
  using Clock = std::chrono::steady_clock;
  bool told = false;
  for (int tries = 0; tries < 5 && !told; ++tries) {
    PromptRun run;
    Clock::time_point escape_typed = Clock::now();
    bool in_time = true;
    for (const std::string piece : {"\x1b", "[", "1", ";", "5", "D"}) {
      run.session->type(piece);
      if (piece == "[") in_time = Clock::now() - escape_typed < std::chrono::milliseconds(kEscapeWaitMs);
      ASSERT_TRUE(run.session->wait_for_keys_read()) << "the tool did not read the keys";
    }
    run.session->type("8\r");
    int status = run.session->wait_exit();
    if (!in_time) continue;
    told = true;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run.session->line(kQuestionRow), kQuestion + "8");
    EXPECT_EQ(run.posts(), 108);
  }
  EXPECT_TRUE(told) << "no try typed the byte after Esc within the editor's wait";
}

TEST(LineEditor, ALoneEscAfterAPauseStillErases) {
  PromptRun run;
  run.session->type("77");
  ASSERT_TRUE(run.session->wait_for_line(kQuestionRow, kQuestion + "77"));
  // No key follows the Esc: the pause alone tells it from a sequence, and
  // the line is erased before anything else is typed.
  run.session->type("\x1b");
  EXPECT_TRUE(run.session->wait_until([&] {
    return run.session->line(kQuestionRow) == kQuestion &&
           run.session->cursor_column() == static_cast<int>(kQuestion.size());
  })) << run.session->line(kQuestionRow);
  run.session->type("2\r");
  EXPECT_EQ(run.session->wait_exit(), 0);
  EXPECT_EQ(run.posts(), 102);
}

TEST(LineEditor, EmptyLinesDoNotAnswerAndTheQuestionIsNotRepeated) {
  PromptRun run;
  run.session->type("\r   \r");
  EXPECT_TRUE(run.session->wait_until(
      [&] { return run.session->cursor_row() == kQuestionRow + 2 && run.session->cursor_column() == 0; }));
  run.session->type("9\r");
  EXPECT_EQ(run.session->wait_exit(), 0);
  EXPECT_EQ(run.session->line(kQuestionRow + 2), "9");
  EXPECT_EQ(run.posts(), 109);
  EXPECT_EQ(run.session->screen_text().find(kQuestion), run.session->screen_text().rfind(kQuestion));
}

TEST(LineEditor, TakesAt126CharactersAndWrapsTheEchoPastTheLastColumn) {
  PromptRun run;
  // 33 characters of question, then 126 typed: the echo fills the rest of
  // the question's line and the next, and ends on the line after.
  run.session->type(std::string(124, ' ') + "1" + "2" + "3" + "\r");
  EXPECT_EQ(run.session->wait_exit(), 0);
  EXPECT_EQ(run.posts(), 112);
  EXPECT_EQ(run.session->line(kQuestionRow), kQuestion);  // then 47 blanks
  EXPECT_EQ(run.session->line(kQuestionRow + 1), std::string(77, ' ') + "12");
  EXPECT_EQ(run.session->line(kQuestionRow + 2), "");
}

TEST(LineEditor, BackspaceNeverMovesUpALine) {
  PromptRun run;
  run.session->type(std::string(47, '1') + "2");  // the question's line is full
  ASSERT_TRUE(run.session->wait_for_line(kQuestionRow + 1, "2"));
  EXPECT_EQ(run.session->cursor_row(), kQuestionRow + 1);
  EXPECT_EQ(run.session->cursor_column(), 1);
  // Three erases: the "2" goes, the next two cannot leave the first column.
  run.session->type("\b\b\b" "7");
  ASSERT_TRUE(run.session->wait_for_line(kQuestionRow + 1, "7"));
  EXPECT_EQ(run.session->cursor_row(), kQuestionRow + 1);
  EXPECT_EQ(run.session->cursor_column(), 1);
  EXPECT_EQ(run.session->line(kQuestionRow), kQuestion + std::string(47, '1'));
  run.session->type("\x01" "4\r");
  EXPECT_EQ(run.session->wait_exit(), 0);
  EXPECT_EQ(run.posts(), 104);
}

TEST(LineEditor, AnAnswerThatIsNotANumberEndsWith106) {
  for (const char* answer : {"5x\r", "5,9\r", "--5\r", "$\r"}) {
    SCOPED_TRACE(answer);
    PromptRun run;
    std::string before = run.board.read("Status.Dat");
    run.session->type(answer);
    EXPECT_EQ(run.session->wait_exit(), 106);
    EXPECT_TRUE(run.session->wait_for_text("Runtime error 106 at 0000:0420."));
    EXPECT_TRUE(run.board.read("Status.Dat") == before);
    EXPECT_TRUE(same_modes(run.session->modes(), run.session->modes_at_start()));
  }
}

TEST(LineEditor, CtrlFAtTheSecondQuestionTypesTheFirstAnswerAgain) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 500}}));
  PtySession session(board.dir(), tool_command("VELL-OUT"));
  ASSERT_TRUE(session.wait_for_text("Number of files uploaded to add to the above total:"));
  session.type("42\r");
  ASSERT_TRUE(session.wait_for_text("Number of Kbytes those 42 files totaled"));
  session.type("\x06\r");
  EXPECT_EQ(session.wait_exit(), 0);
  std::string after = board.read("Status.Dat");
  EXPECT_EQ(count_at(after, 5452), 52);
  EXPECT_EQ(kbytes_at(after, 5458), 542);
}

// Not under wine: keys typed right behind the break key; there Ctrl-C reaches the
// control handler on a thread of its own, and the keys after it may be read and
// echoed first.
TEST(BreakKey, EndsTheWaitWith255AndDiscardsTypeahead) {
  ScratchBoard board;
  std::string before = status_record_bytes({{5442, 100}});
  board.write("Status.Dat", before);
  // A shell after the tool reads a line: what the tool left unread would
  // reach it.
  PtySession session(board.dir(),
                     in_shell("sh", "trap true INT; \"$@\"; echo \"status $?\"; read x; echo \"got[$x]\"",
                              tool_command("Vellmsgs")));
  ASSERT_TRUE(session.wait_for_text(kQuestion));
  // While the tool waits: only the interrupt key acts, and the interrupt
  // does not flush the screen text on its way out.
  termios waiting = session.modes();
  EXPECT_TRUE(waiting.c_lflag & ISIG);
  EXPECT_TRUE(waiting.c_lflag & NOFLSH);
  EXPECT_FALSE(waiting.c_lflag & (ICANON | ECHO | IEXTEN));
  EXPECT_FALSE(waiting.c_iflag & (IXON | ICRNL));
  EXPECT_EQ(waiting.c_cc[VSUSP], _POSIX_VDISABLE);
  EXPECT_EQ(waiting.c_cc[VQUIT], _POSIX_VDISABLE);
  session.type("12");
  ASSERT_TRUE(session.wait_for_line(kQuestionRow, kQuestion + "12"));
  session.type("\x03" "99\r");
  ASSERT_TRUE(session.wait_for_text("status 255"));
  EXPECT_EQ(session.line(kQuestionRow), kQuestion + "12^C");
  EXPECT_EQ(session.line(kQuestionRow + 1), "status 255");
  EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start()));
  session.type("zz\r");
  EXPECT_TRUE(session.wait_for_text("got[zz]")) << session.screen_text();
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_TRUE(board.read("Status.Dat") == before);
  EXPECT_FALSE(board.exists("Status.Tmp"));
  EXPECT_EQ(session.screen_text().find("Runtime error"), std::string::npos);
}

TEST(BreakKey, WakesTheWaitForAKeyWithNoFurtherKey) {
  // The editor waits for the first key, or for the next one after "12";
  // the break key alone ends the run, no other key ever comes.
  for (const std::string typed : {"", "12"}) {
    SCOPED_TRACE("typed [" + typed + "]");
    PromptRun run;
    std::string before = run.board.read("Status.Dat");
    run.session->type(typed);
    ASSERT_TRUE(run.session->wait_for_line(kQuestionRow, kQuestion + typed));
    run.session->type("\x03");
    EXPECT_TRUE(run.session->wait_for_line(kQuestionRow, kQuestion + typed + "^C", 5000))
        << run.session->screen_text();
    EXPECT_EQ(run.session->wait_exit(5000), 255);
    EXPECT_TRUE(run.board.read("Status.Dat") == before);
    EXPECT_EQ(run.session->screen_text().find("Runtime error"), std::string::npos);
  }
}

TEST(Terminal, ModesComeBackAfterEveryKindOfEnd) {
  struct Ending {
    const char* what;
    std::vector<std::string> amounts;  // none: prompt mode
    std::string keys;
    int signal_number;
    int status;
  };
  const Ending endings[] = {
      {"normal end", {"1"}, "", 0, 0},
      {"usage screen", {"1", "2"}, "", 0, 0},
      {"run-time error", {}, "x\r", 0, 106},
      {"break key", {}, "\x03", 0, 255},
      {"SIGTERM at a prompt", {}, "", SIGTERM, 128 + SIGTERM},
      {"SIGHUP at a prompt", {}, "", SIGHUP, 128 + SIGHUP},
      {"SIGQUIT at a prompt", {}, "", SIGQUIT, 128 + SIGQUIT},
      {"SIGUSR1 at a prompt", {}, "", SIGUSR1, 128 + SIGUSR1},
      {"SIGALRM at a prompt", {}, "", SIGALRM, 128 + SIGALRM},
      {"SIGXFSZ at a prompt", {}, "", SIGXFSZ, 128 + SIGXFSZ},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes());
    PtySession session(board.dir(), tool_command("Vellmsgs", ending.amounts));
    if (ending.amounts.empty()) {
      ASSERT_TRUE(session.wait_for_text(kQuestion));
    }
    session.type(ending.keys);
    if (ending.signal_number != 0) session.send_signal(ending.signal_number);
    EXPECT_EQ(session.wait_exit(), ending.status);
    EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start()));
    EXPECT_EQ(session.raw_output().substr(session.raw_output().rfind('\x1b'), 4), "\x1b[0m")
        << "colours not reset";
  }
}

TEST(Terminal, AStopAndContinueGiveTheShellItsModesAndColoursMeanwhile) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5442, 100}}));
  // A shell with job control, as the operator's: it gets the terminal
  // back while the tool is stopped, reads a line, then continues the tool.
  PtySession session(board.dir(),
                     in_shell("bash", "set -m; \"$@\"; echo \"stopped $?\"; read x; fg; echo \"status $?\"",
                              tool_command("Vellmsgs")));
  ASSERT_TRUE(session.wait_for_text(kQuestion));
  termios raw = session.modes();
  EXPECT_FALSE(same_modes(raw, session.modes_at_start()));
  session.type("4");
  ASSERT_TRUE(session.wait_for_line(kQuestionRow, kQuestion + "4"));
  pid_t tool_pid = child_of(session.pid());
  ASSERT_GT(tool_pid, 0);
  kill(tool_pid, SIGTSTP);
  ASSERT_TRUE(session.wait_for_text("stopped 148")) << session.screen_text();
  EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start())) << "modes while stopped";
  // The shell writes in the terminal's own colours meanwhile.
  int stopped_row = 0;
  while (stopped_row < 24 && session.line(stopped_row) != "stopped 148") ++stopped_row;
  EXPECT_EQ(session.cell(stopped_row, 0).colour, -1) << "colours while stopped";
  session.type("go\r");
  EXPECT_TRUE(session.wait_until([&] { return same_modes(session.modes(), raw); }))
      << "raw mode after continue";
  // The echo after the continue is in the question's colour again.
  session.pump(100);
  int row = session.cursor_row();
  int column = session.cursor_column();
  session.type("5");
  ASSERT_TRUE(session.wait_until([&] { return session.cell(row, column).text == "5"; })) << session.screen_text();
  EXPECT_EQ(session.cell(kQuestionRow, static_cast<int>(kQuestion.size())).colour, 10) << "before the stop";
  EXPECT_EQ(session.cell(row, column).colour, 10) << "colours after continue";
  session.type("\r");
  ASSERT_TRUE(session.wait_for_text("status 0")) << session.screen_text();
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 145);
}

TEST(Terminal, ABackgroundJobLeavesTheTerminalAloneAndWritesPlainText) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5442, 100}}));
  PtySession session(board.dir(), in_shell("bash", "set -m; \"$@\" & wait $!; echo \"status $?\"",
                                            tool_command("Vellmsgs", {"3"})));
  ASSERT_TRUE(session.wait_for_text("status 0")) << session.screen_text();
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_NE(session.screen_text().find("Adjusted Total posts for Today: 103"), std::string::npos);
  EXPECT_EQ(session.raw_output().find('\x1b'), std::string::npos);
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 103);
}

// Not under wine: wine's console writes sequences of its own (NO_COLOR, a dumb
// terminal), shows no blinking (the Windows attribute's top bit) and passes no
// bell on.
TEST(Screen, ShowsThePaletteAsTheTerminalsSixteenColours) {
  ScratchBoard board;
  PtySession session(board.dir(), tool_command("console_probe", {"colours"}));
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.line(0), "ABCDEFGHIJKLMNOPblink");
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(session.cell(0, colour).colour, colour);
    EXPECT_FALSE(session.cell(0, colour).blink);
  }
  EXPECT_EQ(session.cell(0, 16).colour, 14);
  EXPECT_TRUE(session.cell(0, 16).blink);
}

// How many ESC [ ... m sequences the bytes hold.
int colour_sequences(const std::string& bytes) {
  int found = 0;
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && bytes[end] == 'm') ++found;
  }
  return found;
}

// Not under wine: wine's console writes sequences of its own (NO_COLOR, a dumb
// terminal), shows no blinking (the Windows attribute's top bit) and passes no
// bell on.
TEST(Screen, NoColorAndADumbTerminalKeepTheLayoutWithoutColours) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes());
  struct Setting {
    std::vector<std::string> environment;
    bool colours;
    bool escapes;
  };
  const Setting settings[] = {
      {{}, true, true}, {{"NO_COLOR="}, true, true}, {{"NO_COLOR=1"}, false, true}, {{"TERM=dumb"}, false, false}};
  std::string layout;
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.environment.empty() ? "colour terminal" : setting.environment[0]);
    PtySession session(board.dir(), tool_command("VELL-OUT", {"0", "0"}), 80, 25, setting.environment);
    EXPECT_EQ(session.wait_exit(), 0);
    if (layout.empty()) layout = session.screen_text();
    EXPECT_EQ(session.screen_text(), layout);
    EXPECT_EQ(colour_sequences(session.raw_output()) > 0, setting.colours);
    EXPECT_EQ(session.cell(9, 0).colour, setting.colours ? 9 : -1);
    EXPECT_EQ(session.raw_output().find('\x1b') != std::string::npos, setting.escapes);
  }
}

// Not under wine: wine's console writes sequences of its own (NO_COLOR, a dumb
// terminal), shows no blinking (the Windows attribute's top bit) and passes no
// bell on.
TEST(Screen, WrapsAtOnceAfterTheLastColumnAndRingsTheBell) {
  ScratchBoard board;
  PtySession session(board.dir(), tool_command("console_probe", {"wrap"}), 40, 10);
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.line(0), std::string(40, '#'));
  EXPECT_EQ(session.line(1), "");
  EXPECT_EQ(session.line(2), "after");
  EXPECT_NE(session.raw_output().find('\a'), std::string::npos);
}

TEST(Screen, ALineFeedOnTheLastLineScrolls) {
  ScratchBoard board;
  PtySession session(board.dir(), tool_command("console_probe", {"scroll", "30"}), 80, 25);
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.scrolled_lines(), 6);
  EXPECT_EQ(session.line(0), "line   7");
  EXPECT_EQ(session.line(23), "line  30");
  EXPECT_EQ(session.line(24), "");
}

TEST(Console, ReadsNumbersFromTypedLines) {
  ScratchBoard board;
  PtySession session(board.dir(), tool_command("console_probe", {"read"}));
  ASSERT_TRUE(session.wait_for_text("Number:"));
  session.type("12\r 5 9\r-7\r0\r");
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.line(0), "Number:12");
  EXPECT_EQ(session.line(1), "got 12");
  EXPECT_EQ(session.line(2), "Number: 5 9");
  EXPECT_EQ(session.line(3), "got 5");
  EXPECT_EQ(session.line(5), "got -7");
  EXPECT_EQ(session.line(7), "got 0");
}

TEST(Console, WithoutATerminalReadsStandardInputAndWritesPlainText) {
  ScratchBoard board;
  ProcessEnd end = run_plain(board.dir(), tool_command("console_probe", {"read"}), "12\n5 9\n");
  EXPECT_EQ(end.status, 0);
  // The end of the input answers 0, which ends the probe.
  // The question the end of the input answers still ends its line.
  std::string expected;
  for (const char* line : {"Number:12", "got 12", "Number:5 9", "got 5", "Number:", "got 0"}) {
    expected += line + plain_line_end();
  }
  EXPECT_EQ(end.output, expected);
}

// A script may start the tool with standard input, output or all three
// closed; a closed input is the end of the input, so the answer is 0.
struct ClosedHandlesCase {
  const char* redirections;
  std::vector<std::string> amounts;
  int added;
};

void expect_no_wait_and_no_screen(const ClosedHandlesCase& c) {
  SCOPED_TRACE(c.redirections);
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5442, 100}}));
  std::vector<std::string> argv{"timeout", "10"};
  for (const std::string& word : in_shell("sh", std::string("exec \"$@\" ") + c.redirections,
                                          tool_command("Vellmsgs", c.amounts))) {
    argv.push_back(word);
  }
  ProcessEnd end = run_plain(board.dir(), argv);
  EXPECT_EQ(end.status, 0) << "124: still waiting; " << end.output;
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 100 + c.added);
  EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
  // The lock file may have taken a closed standard handle's number.
  EXPECT_EQ(board.read("Status.Lck"), "") << "the lock file was written to";
}

TEST(Console, AStandardHandleClosedAtTheStartIsNoWaitAndNoPlaceForTheScreen) {
  expect_no_wait_and_no_screen({"<&-", {}, 0});
  expect_no_wait_and_no_screen({">&-", {"3"}, 3});
}

// Not under wine: all three standard handles closed; wine puts a pipe of its own on
// the closed descriptor 1, and the standard output handle names that pipe, so that
// the screen's text goes into wine's own traffic.
TEST(Console, AllStandardHandlesClosedAtTheStartAreNoWaitAndNoPlaceForTheScreen) {
  expect_no_wait_and_no_screen({"<&- >&- 2>&-", {}, 0});
}

TEST(Console, WithoutATerminalAScreenThatNobodyReadsStillSaves) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5442, 100}}));
  EXPECT_EQ(run_into_closed_pipe(board.dir(), tool_command("Vellmsgs", {"3"})), 0)
      << "141: the write to the pipe ended the run";
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 103);
}

TEST(Console, WithoutATerminalAnAnswerKeepsItsFirst126CharactersAndDropsTheRest) {
  const std::string files = "Number of files uploaded to add to the above total:";
  struct Case {
    const char* what;
    std::string first_line;  // the files; the next line answers the Kbytes
    std::string kept;        // what of it the transcript shows
    int files_added;
  };
  const Case cases[] = {
      {"exactly 126", std::string(124, ' ') + "42", std::string(124, ' ') + "42", 42},
      {"a token cut at the 126th character", std::string(125, ' ') + "7" + "99999" + std::string(200, '8'),
       std::string(125, ' ') + "7", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 500}}));
    ProcessEnd end = run_plain(board.dir(), tool_command("VELL-OUT"), c.first_line + "\n150\n");
    EXPECT_EQ(end.status, 0) << end.output;
    // The transcript keeps each line whole.
    EXPECT_NE(end.output.find(files + c.kept + plain_line_end() + "Number of Kbytes those " +
                              std::to_string(c.files_added) + " files totaled to add to the above total:150" +
                              plain_line_end()),
              std::string::npos)
        << end.output;
    std::string after = board.read("Status.Dat");
    EXPECT_EQ(count_at(after, 5452), 10 + c.files_added);
    EXPECT_EQ(kbytes_at(after, 5458), 650);
  }
}

// A piped answer's token is its first 32 characters, as a typed one's.
TEST(Console, WithoutATerminalATokenIsItsFirst32Characters) {
  for (const auto& [answer, added] : {std::pair{std::string(31, '0') + "5", 5}, std::pair{std::string(32, '0') + "5", 0}}) {
    SCOPED_TRACE(answer.size());
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5442, 100}}));
    ProcessEnd end = run_plain(board.dir(), tool_command("Vellmsgs"), answer + "\n");
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 100 + added);
  }
}

// Vellmsgs in prompt mode under a shell with job control, as the
// operator's: each time the tool stops (as often as the test stops it),
// the shell reads a line, then continues it in the foreground (fg). The
// tool's posts counter is 100.
struct JobRun {
  ScratchBoard board;
  std::unique_ptr<PtySession> session;
  pid_t tool = 0;

  explicit JobRun(int stops) {
    board.write("Status.Dat", status_record_bytes({{5442, 100}}));
    std::string script = "set -m; \"$@\"";
    for (int i = 0; i < stops; ++i) script += "; echo job-stopped; read x; fg";
    session = std::make_unique<PtySession>(board.dir(), in_shell("bash", script, tool_command("Vellmsgs")));
    EXPECT_TRUE(session->wait_for_text(kQuestion)) << session->screen_text();
    tool = child_of(session->pid());
  }
  int posts() const { return count_at(board.read("Status.Dat"), 5442); }
  // Stops the tool from outside (SIGTSTP); true once the shell has the
  // terminal back and waits for its line.
  bool stop() {
    std::size_t stops_before = stops();
    kill(tool, SIGTSTP);
    return wait_until_stopped(tool) && session->wait_until([&] { return stops() > stops_before; });
  }
  std::size_t stops() const {
    std::size_t found = 0;
    const std::string& bytes = session->raw_output();
    for (std::size_t at = bytes.find("job-stopped"); at != std::string::npos; at = bytes.find("job-stopped", at + 1)) ++found;
    return found;
  }
  // Whether the cursor's line shows the question and answer.
  bool shows(const std::string& answer) {
    return session->wait_until([&] { return session->line(session->cursor_row()) == kQuestion + answer; });
  }
};

TEST(Terminal, AStopThatCannotBeCaughtAndTheShellsModesStillLeaveTheAnswerWorking) {
  PromptRun run;
  run.session->type("4");
  ASSERT_TRUE(run.session->wait_for_line(kQuestionRow, kQuestion + "4"));
  termios raw = run.session->modes();
  run.session->send_signal(SIGSTOP);
  ASSERT_TRUE(wait_until_stopped(run.session->pid()));
  // The shell takes the terminal back in its own modes, then continues the
  // job.
  run.session->set_modes(run.session->modes_at_start());
  // The shell's prompt in a colour of its own, left on.
  run.session->write_to_terminal("\x1b[31m$ fg\r\n");
  run.session->send_signal(SIGCONT);
  EXPECT_TRUE(run.session->wait_until([&] { return same_modes(run.session->modes(), raw); }))
      << "raw mode after continue";
  EXPECT_TRUE(run.session->wait_for_line(kQuestionRow + 2, kQuestion + "4")) << run.session->screen_text();
  // The question and the answer in the tool's colours again.
  EXPECT_EQ(run.session->cell(kQuestionRow + 2, 0).colour, 10) << "the question's colour";
  EXPECT_EQ(run.session->cell(kQuestionRow + 2, static_cast<int>(kQuestion.size())).colour, 10) << "the answer's colour";
  run.session->type("5\r");
  EXPECT_EQ(run.session->wait_exit(), 0) << run.session->screen_text();
  EXPECT_EQ(run.posts(), 145);
  // Each key shows once.
  EXPECT_EQ(run.session->line(kQuestionRow + 2), kQuestion + "45") << run.session->screen_text();
}

TEST(Terminal, AfterAStopTheScreenShowsTheWholeAnswerThatWillBeSaved) {
  JobRun run(1);
  ASSERT_GT(run.tool, 0);
  run.session->type("2");
  ASSERT_TRUE(run.session->wait_for_line(kQuestionRow, kQuestion + "2"));
  ASSERT_TRUE(run.stop()) << run.session->screen_text();
  // The shell's lines about the job scroll the typed "2" out of sight.
  std::string shell_lines = "\r\n[1]+  Stopped                 Vellmsgs\r\n";
  for (int i = 0; i < 25; ++i) shell_lines += "$ \r\n";
  run.session->write_to_terminal(shell_lines + "$ fg\r\nVellmsgs\r\n");
  run.session->pump(100);
  ASSERT_EQ(run.session->screen_text().find(kQuestion), std::string::npos) << run.session->screen_text();
  run.session->type("\r");  // fg
  EXPECT_TRUE(run.shows("2")) << run.session->screen_text();
  run.session->type("5");
  EXPECT_TRUE(run.shows("25")) << run.session->screen_text();
  EXPECT_EQ(run.session->cell(run.session->cursor_row(), 0).colour, 10) << "the question's colour";
  run.session->type("\r");
  EXPECT_EQ(run.session->wait_exit(), 0);
  EXPECT_EQ(run.posts(), 125);
}

TEST(Terminal, EachStopGivesTheShellItsModesAndKeysTypedMeanwhileStay) {
  JobRun run(2);
  ASSERT_GT(run.tool, 0);
  run.session->type("4");
  ASSERT_TRUE(run.session->wait_for_line(kQuestionRow, kQuestion + "4"));
  termios raw = run.session->modes();
  std::string answer = "4";
  for (const char* typed_ahead : {"7", "1"}) {
    SCOPED_TRACE(typed_ahead);
    ASSERT_TRUE(run.stop()) << run.session->screen_text();
    EXPECT_TRUE(same_modes(run.session->modes(), run.session->modes_at_start())) << "modes while stopped";
    // The shell writes in the terminal's own colours: the tool gave them
    // back before it stopped.
    int row = run.session->cursor_row() - 1;
    ASSERT_EQ(run.session->line(row), "job-stopped") << run.session->screen_text();
    EXPECT_EQ(run.session->cell(row, 0).colour, -1) << "colours while stopped";
    // The line that the shell reads before fg, and a key typed ahead.
    run.session->type(std::string("\r") + typed_ahead);
    EXPECT_TRUE(run.session->wait_until([&] { return same_modes(run.session->modes(), raw); }));
    // The next stop only once the tool shows the answer again with the key
    // typed meanwhile: a stop in the middle of its redraw is another case.
    answer += typed_ahead;
    EXPECT_TRUE(run.shows(answer)) << run.session->screen_text();
  }
  run.session->type("\r");
  EXPECT_EQ(run.session->wait_exit(), 0) << run.session->screen_text();
  EXPECT_EQ(run.posts(), static_cast<std::int16_t>(100 + 471));
}

// The keyboard and the echo follow the locale's character set: a character
// is one key, shown in one cell (or as "?" where it would take another
// number of cells), erased by one Backspace; an answer holding one is not
// a number.
struct Utf8Case {
  const char* what;
  std::string keys;    // Enter follows
  std::string shown;   // the answer as the question line shows it
  int status;
  int added;
};

template <std::size_t N>
void expect_utf8_keys(const Utf8Case (&cases)[N]) {
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5442, 100}}));
    PtySession session(board.dir(), tool_command("Vellmsgs"), 80, 25, {"LC_ALL=C.UTF-8"});
    ASSERT_TRUE(session.wait_for_text(kQuestion));
    session.type(c.keys);
    ASSERT_TRUE(session.wait_for_line(kQuestionRow, kQuestion + c.shown)) << session.line(kQuestionRow);
    // One cell a key: the cursor stands right after the last one.
    int cells = 0;
    for (std::size_t i = 0; i < c.shown.size(); ++i) cells += (c.shown[i] & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_EQ(session.cursor_column(), static_cast<int>(kQuestion.size()) + cells);
    session.type("\r");
    EXPECT_EQ(session.wait_exit(), c.status);
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 100 + c.added);
  }
}

TEST(LineEditor, ACharacterOfSeveralBytesIsOneKeyInAUtf8Locale) {
  const Utf8Case cases[] = {
      {"two bytes, erased", "5\xc3\xa9\b", "5", 0, 5},
      {"three bytes, erased by 127", "\xe2\x82\xac\x7f" "7", "7", 0, 7},
      {"an answer holding one", "5\xc3\xa9", "5\xc3\xa9", 106, 0},
      {"a character of two cells", "\xf0\x9f\x98\x80" "3", "?3", 106, 0},
      {"erased then recalled", "\xc3\xa9" "8\x01\x04\x04", "\xc3\xa9" "8", 106, 0},
      {"beyond Latin-1, erased then recalled", "\xe2\x82\xac" "8\x01\x06", "\xe2\x82\xac" "8", 106, 0},
      {"one with the continuation byte 80, erased", "5\xe2\x80\x93\b", "5", 0, 5},
  };
  expect_utf8_keys(cases);
}

// Alt with any key, as a terminal that sends Esc for Alt gives it: a
// character of several bytes is one ignored key too.
TEST(LineEditor, AltWithACharacterOfSeveralBytesIsOneIgnoredKey) {
  const Utf8Case cases[] = {
      {"Alt with a character of two bytes", "12\x1b\xc3\xa9", "12", 0, 12},
      {"Alt with one of three bytes", "12\x1b\xe2\x82\xac" "3", "123", 0, 123},
      {"Alt with a character, then the character", "4\x1b\xc3\xa9\xc3\xa9", "4\xc3\xa9", 106, 0},
  };
  expect_utf8_keys(cases);
}

// Apart, as wine's console turns bytes that make no character into one of
// its own: Alt with a character that another key cuts short goes with its
// key, leaves no "?" and keeps no hold on the next character.
// Not under wine: a sequence whose bytes come in reads of their own; wine's console,
// not the editor, reads the terminal and joins them, within a wait of its own that
// is shorter than the editor's (bytes the editor would still join come out of it as
// other keys).
TEST(LineEditor, AltWithACharacterCutShortIsOneIgnoredKey) {
  const Utf8Case cases[] = {
      {"cut short by a digit", "12\x1b\xc3" "3", "123", 0, 123},
      {"cut short by a digit, then a character", "12\x1b\xc3" "3\xc3\xa9", "123\xc3\xa9", 106, 0},
      {"cut short by Backspace, then a character", "12\x1b\xe2\x82\x7f\xc3\xa9", "1\xc3\xa9", 106, 0},
  };
  expect_utf8_keys(cases);
}

// Apart, as wine's console takes Esc and a control key for the control
// key alone; the Windows console's own Alt keys are tested through the seam.
// Not under wine: a sequence whose bytes come in reads of their own; wine's console,
// not the editor, reads the terminal and joins them, within a wait of its own that
// is shorter than the editor's (bytes the editor would still join come out of it as
// other keys).
TEST(LineEditor, AltWithAControlKeyIsOneIgnoredKey) {
  const Utf8Case cases[] = {
      {"Alt with Backspace", "12\x1b\x7f" "3", "123", 0, 123},
      {"Alt with Enter", "12\x1b\r" "3", "123", 0, 123},
      {"Alt with Ctrl-A", "12\x1b\x01" "3", "123", 0, 123},
      {"Alt with Esc", "12\x1b\x1b" "3", "123", 0, 123},
      {"Alt with an arrow, as rxvt sends it", "12\x1b\x1b[D" "3", "123", 0, 123},
  };
  expect_utf8_keys(cases);
}

// Apart, as wine's console turns such bytes into a character of its own.
// Not under wine: wine's console on a pseudo-terminal knows neither every
// terminal's sequences nor its special keys, nor a single-byte character set
// (a Windows console reads and writes UTF-16).
TEST(LineEditor, AnInvalidByteSequenceIsOneKeyShownAsAQuestionMark) {
  const Utf8Case cases[] = {
      {"an invalid byte", "\xff" "4", "?4", 106, 0},
      {"a character cut short", "\xe2\x82" "5", "?5", 106, 0},
      {"a character cut short by another's start", "\xe2\x82\xc3\xa9\b", "?", 106, 0},
      {"a character cut short by another, which stays", "\xe2\x82\xc3\xa9" "4", "?\xc3\xa9" "4", 106, 0},
  };
  expect_utf8_keys(cases);
}

// Latin-1 keys are echoed in Latin-1; Alt with one (Esc and its one byte)
// is one ignored key, and the next character is a key of its own.
// Not under qemu: a static program loads a single-byte character set's
// conversion as a shared module of the machine's own C library
// (/usr/lib/<triplet>/gconv), and under qemu-user there is none of the target's.
// Not under wine: wine's console knows no single-byte character set (a Windows
// console reads and writes UTF-16).
TEST(LineEditor, ALatin1TerminalEchoesInLatin1) {
  // A Latin-1 locale of its own, made from the system's locale sources.
  ScratchBoard locales;
  std::string made = locales.path("en_US.ISO-8859-1");
  ASSERT_EQ(run_plain(locales.dir(), {"localedef", "-i", "en_US", "-f", "ISO-8859-1", made}).status, 0)
      << "the locale sources (package locales) are missing";
  struct Case {
    std::string keys;   // typed before the screen is looked at
    std::string shown;  // the answer as the question line shows it, UTF-8
    const char* then;   // typed after, Enter among them
    int status;
    int added;
  };
  const Case cases[] = {
      {"5\xe9", "5\xc3\xa9", "\b\r", 0, 5},
      {"5\xe9", "5\xc3\xa9", "\r", 106, 0},
      {"5\x1b\xe9" "3", "53", "\r", 0, 53},
      {"5\x1b\xe9\xe9", "5\xc3\xa9", "\r", 106, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + c.then);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5442, 100}}));
    PtySession session(board.dir(), tool_command("Vellmsgs"), 80, 25,
                       {"LOCPATH=" + locales.dir(), "LC_ALL=en_US.ISO-8859-1"});
    session.use_latin1_screen();
    ASSERT_TRUE(session.wait_for_text(kQuestion));
    session.type(c.keys);
    ASSERT_TRUE(session.wait_for_line(kQuestionRow, kQuestion + c.shown)) << session.line(kQuestionRow);
    if (c.shown.find('\xc3') != std::string::npos) {
      EXPECT_NE(session.raw_output().find("5\xe9"), std::string::npos) << "echoed in Latin-1";
    }
    session.type(c.then);
    EXPECT_EQ(session.wait_exit(), c.status);
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 100 + c.added);
    EXPECT_EQ(session.line(kQuestionRow), kQuestion + (c.status == 0 ? std::to_string(c.added) : c.shown));
  }
}

// Not under wine: a process without a controlling terminal that still reads and
// writes one (setsid), a POSIX session.
TEST(Console, PlainModeOnATerminalEchoesEachAnswerOnce) {
  // Without a controlling terminal, but with the terminal as standard input
  // and output (setsid in a terminal): the terminal shows what is typed.
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5442, 100}}));
  PtySession session(board.dir(), in_shell("sh", "setsid -w \"$@\"", tool_command("Vellmsgs")));
  ASSERT_TRUE(session.wait_for_text(kQuestion)) << session.screen_text();
  session.type("5\r");
  EXPECT_EQ(session.wait_exit(), 0) << session.screen_text();
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 105);
  int row = 0;
  while (row < 24 && session.line(row) != kQuestion + "5") ++row;
  ASSERT_LT(row, 24) << session.screen_text();
  EXPECT_EQ(session.line(row + 1), "") << session.screen_text();
  EXPECT_EQ(session.line(row + 3), "Adjusted Total posts for Today: 105") << session.screen_text();
}

// Not under wine: a process without a controlling terminal that still reads and
// writes one (setsid), a POSIX session.
TEST(Console, PlainInputFromATerminalWithTheScreenInAFileKeepsEachQuestionOnItsLine) {
  // The terminal shows the answers typed; the transcript in the file still
  // ends each question's line once it is answered.
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes());
  PtySession session(board.dir(), in_shell("sh", "setsid -w \"$@\" >transcript", tool_command("VELL-OUT")));
  const std::string files = "Number of files uploaded to add to the above total:";
  const std::string kbytes = "Number of Kbytes those 3 files totaled to add to the above total:";
  auto transcript_has = [&](const std::string& text) {
    return session.wait_until([&] { return board.exists("transcript") && board.read("transcript").find(text) != std::string::npos; });
  };
  ASSERT_TRUE(transcript_has(files));
  session.type("3\r");
  ASSERT_TRUE(transcript_has(kbytes)) << board.read("transcript");
  session.type("150\r");
  EXPECT_EQ(session.wait_exit(), 0);
  std::string transcript = board.read("transcript");
  EXPECT_EQ(transcript.find(files + kbytes), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("\n" + kbytes), std::string::npos) << transcript;
}

}  // namespace
