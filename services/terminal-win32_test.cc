// The Windows console through the seam, for what wine's console on a
// pseudo-terminal cannot show as a Windows console does: the key events of
// a Windows keyboard, Ctrl-Break, the attribute byte and the cells that the
// screen writer's sequences leave, the modes while raw and after. The
// Windows unit tests run on a console of their own (scripts/on-pty.sh).
#include "services/terminal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "services/console.h"
#include "services/io_error.h"
#include "services/key_characters.h"
#include "services/signal_handlers.h"

namespace {

HANDLE open_device(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

INPUT_RECORD key(WORD virtual_key, wchar_t ch, bool down = true, DWORD state = 0, WORD repeat = 1) {
  INPUT_RECORD event{};
  event.EventType = KEY_EVENT;
  event.Event.KeyEvent.bKeyDown = down;
  event.Event.KeyEvent.wRepeatCount = repeat;
  event.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  event.Event.KeyEvent.uChar.UnicodeChar = ch;
  event.Event.KeyEvent.dwControlKeyState = state;
  return event;
}

class WindowsConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    in = open_device(L"CONIN$");
    out = open_device(L"CONOUT$");
    ASSERT_NE(in, INVALID_HANDLE_VALUE) << "no console: run the tests through scripts/on-pty.sh";
    GetConsoleMode(in, &input_mode);
    GetConsoleMode(out, &output_mode);
    ASSERT_TRUE(open_terminal());
    FlushConsoleInputBuffer(in);
  }
  void TearDown() override {
    restore_terminal();
    SetConsoleMode(in, input_mode);
    SetConsoleMode(out, output_mode);
    CloseHandle(in);
    CloseHandle(out);
  }
  void type(const std::vector<INPUT_RECORD>& events) {
    DWORD n = 0;
    ASSERT_TRUE(WriteConsoleInputW(in, events.data(), static_cast<DWORD>(events.size()), &n));
  }
  CONSOLE_SCREEN_BUFFER_INFO info() {
    CONSOLE_SCREEN_BUFFER_INFO found{};
    GetConsoleScreenBufferInfo(out, &found);
    return found;
  }
  // The character and attribute of the cell in the window's row and column.
  std::pair<wchar_t, WORD> cell(int row, int column) {
    SMALL_RECT window = info().srWindow;
    COORD at{static_cast<SHORT>(window.Left + column), static_cast<SHORT>(window.Top + row)};
    wchar_t ch = 0;
    WORD attribute = 0;
    DWORD n = 0;
    ReadConsoleOutputCharacterW(out, &ch, 1, at, &n);
    ReadConsoleOutputAttribute(out, &attribute, 1, at, &n);
    return {ch, attribute};
  }
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  DWORD input_mode = 0;
  DWORD output_mode = 0;
};

TEST_F(WindowsConsole, KeyEventsBecomeTheLineEditorsBytes) {
  enter_raw_mode();
  type({key('A', L'a'), key('A', L'a', false),             // a key and its release
        key(VK_ESCAPE, 27), key(VK_ESCAPE, 0),              // Esc, with and without its character
        key(VK_BACK, 8), key(VK_RETURN, 13),                // Backspace, Enter
        key(VK_CONTROL, 0, true, LEFT_CTRL_PRESSED),        // Ctrl alone
        key('F', 6, true, LEFT_CTRL_PRESSED),               // Ctrl-F
        key(VK_UP, 0, true, ENHANCED_KEY), key(VK_F5, 0),   // extended keys
        key(VK_SHIFT, 0, true, SHIFT_PRESSED),              // Shift alone
        key('X', L'x', true, 0, 3),                         // a key held down
        key('5', L'5', true, LEFT_ALT_PRESSED),             // Alt and a key: an extended key
        key(0, 0xE9, true, LEFT_ALT_PRESSED),               // Alt and a character, Alt and Esc,
        key(VK_ESCAPE, 27, true, RIGHT_ALT_PRESSED),        // Backspace, Enter: dropped too
        key(VK_BACK, 8, true, LEFT_ALT_PRESSED), key(VK_RETURN, 13, true, LEFT_ALT_PRESSED),
        key('Q', L'@', true, RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED),  // AltGr and a key: its character,
        key('E', 0x20AC, true, RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED),  // one beyond ASCII too
        key(0, 0xE9),                                       // a Latin-1 letter
        key(0, 0x20AC),                                     // a character beyond Latin-1
        key(0, 0xD83D), key(0, 0xDE00),                     // one beyond 16 bits, in two halves
        key(VK_MENU, L'Z', false, 0)});                     // typed as Alt and digits
  // Characters come as their UTF-8 bytes.
  for (int expected : std::vector<int>{'a', 27, 27, 8, 13, 6, 'x', 'x', 'x', '@', 0xE2, 0x82, 0xAC, 0xC3, 0xA9, 0xE2, 0x82, 0xAC,
                                       0xF0, 0x9F, 0x98, 0x80, 'Z'}) {
    EXPECT_EQ(terminal_read_byte(2000), expected);
  }
  EXPECT_EQ(terminal_read_byte(50), kReadTimedOut);
}

// Ctrl-Break takes the same way through the control handler; wine does not
// pass a generated one on, so only Ctrl-C is tried here.
TEST_F(WindowsConsole, CtrlCIsTheBreakKeyAndEndsTheWaitAtOnce) {
  arm_break_and_ending_signals();
  enter_raw_mode();
  for (DWORD event : {CTRL_C_EVENT}) {
    SCOPED_TRACE(event);
    std::thread hit([event] {
      Sleep(100);
      GenerateConsoleCtrlEvent(event, 0);
    });
    EXPECT_EQ(terminal_read_byte(5000), kReadInterrupted);
    hit.join();
    EXPECT_EQ(break_pending, 1);
    clear_break();
  }
  wake_terminal_read();
  EXPECT_EQ(terminal_read_byte(5000), kReadInterrupted) << "a wake before the wait ends it too";
}

TEST_F(WindowsConsole, RawModeIsUndoneByTheOneRestoreWithTheStartColours) {
  WORD start = info().wAttributes;
  enter_raw_mode();
  DWORD raw_in = 0;
  DWORD raw_out = 0;
  GetConsoleMode(in, &raw_in);
  GetConsoleMode(out, &raw_out);
  EXPECT_EQ(raw_in & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
  EXPECT_NE(raw_in & ENABLE_PROCESSED_INPUT, 0u) << "Ctrl-C must reach the control handler";
  EXPECT_EQ(raw_out & ENABLE_WRAP_AT_EOL_OUTPUT, 0u);
  terminal_write("\x1b[91m", 5);
  note_colours_changed(true);
  EXPECT_NE(info().wAttributes, start);
  restore_terminal();
  DWORD after_in = 0;
  DWORD after_out = 0;
  GetConsoleMode(in, &after_in);
  GetConsoleMode(out, &after_out);
  EXPECT_EQ(after_in, input_mode);
  EXPECT_EQ(after_out, output_mode);
  EXPECT_EQ(info().wAttributes, start);
}

TEST_F(WindowsConsole, TheScreenWritersSequencesBecomeTheConsolesCellsAndAttributes) {
  // White on blue at the start: the background stays, bit 7 is the
  // attribute's own.
  SetConsoleTextAttribute(out, 0x17);
  ASSERT_TRUE(open_terminal());
  enter_raw_mode();
  std::string clear = "\x1b[0m\x1b[H\x1b[2J";
  terminal_write(clear.data(), clear.size());
  std::string text = "\x1b[94mA\x1b[5;33mB\x1b[25;39mC\x1b[0mD\xc3\xa9\xe2\x82\xac";
  terminal_write(text.data(), text.size());
  // A character of three bytes split between two writes, after its first
  // byte and after its second.
  terminal_write("\xe2", 1);
  terminal_write("\x82\xac\xe2\x82", 4);
  terminal_write("\xacZ", 2);
  EXPECT_EQ(cell(0, 0), std::make_pair(L'A', WORD{0x19}));
  EXPECT_EQ(cell(0, 1), std::make_pair(L'B', WORD{0x96}));
  EXPECT_EQ(cell(0, 2), std::make_pair(L'C', WORD{0x17}));
  EXPECT_EQ(cell(0, 3), std::make_pair(L'D', WORD{0x17}));
  EXPECT_EQ(cell(0, 4).first, L'\u00e9');
  EXPECT_EQ(cell(0, 5).first, L'\u20ac');
  EXPECT_EQ(cell(0, 6).first, L'\u20ac');
  EXPECT_EQ(cell(0, 7).first, L'\u20ac');
  EXPECT_EQ(cell(0, 8).first, L'Z');
  TerminalSize size = terminal_size();
  EXPECT_EQ(cell(size.lines - 1, size.columns - 1), std::make_pair(L' ', WORD{0x17}));
  // A full line and the screen writer's CR LF after it: no empty line.
  std::string line = "\r\n" + std::string(static_cast<std::size_t>(size.columns), '#') + "\r\nx";
  terminal_write(line.data(), line.size());
  EXPECT_EQ(cell(1, size.columns - 1).first, L'#');
  EXPECT_EQ(cell(2, 0).first, L'x');
}

TEST_F(WindowsConsole, ACharacterKeyIsOneKeyInOneCellAndNoNumber) {
  pending_io_error = 0;
  start_console();
  // "5", a character beyond Latin-1 erased by Backspace, Enter: 5.
  type({key('5', L'5'), key(0, 0x20AC), key(VK_BACK, 8), key(VK_RETURN, 13)});
  EXPECT_EQ(read_integer(), 5);
  skip_line();
  EXPECT_EQ(pending_io_error, 0);
  // "7" and an e with its accent: no number.
  type({key('7', L'7'), key(0, 0xE9), key(VK_RETURN, 13)});
  EXPECT_EQ(read_integer(), 0);
  EXPECT_EQ(pending_io_error, 106);
  pending_io_error = 0;
  // The echo: one cell each, "?" for a character of two cells.
  EXPECT_EQ(character_glyph(0xE9), "\xc3\xa9");
  EXPECT_EQ(character_glyph(0x20AC), "\xe2\x82\xac");
  EXPECT_EQ(character_glyph(0x1F600), "?");
  EXPECT_EQ(character_glyph(0x4E2D), "?");
}

// What a terminal sends for Alt with a control key (Esc and the key in one
// write: ESC DEL, ESC Ctrl-A) arrives with Ctrl and Alt both down and the
// control character: an Alt key, ignored, where AltGr with a key gives a
// printable character.
TEST_F(WindowsConsole, CtrlAndAltWithAControlCharacterIsAnIgnoredAltKey) {
  const DWORD ctrl_alt = LEFT_CTRL_PRESSED | LEFT_ALT_PRESSED;
  const INPUT_RECORD alt_keys[] = {key(VK_BACK, 0x7F, true, ctrl_alt), key(VK_BACK, 8, true, ctrl_alt),
                                   key('A', 0x01, true, ctrl_alt), key(VK_RETURN, 13, true, ctrl_alt),
                                   key(VK_ESCAPE, 27, true, ctrl_alt)};
  for (const INPUT_RECORD& alt_key : alt_keys) {
    SCOPED_TRACE(static_cast<int>(alt_key.Event.KeyEvent.uChar.UnicodeChar));
    pending_io_error = 0;
    start_console();
    type({key('1', L'1'), key('2', L'2'), alt_key, key('3', L'3'), key(VK_RETURN, 13)});
    EXPECT_EQ(read_integer(), 123);
    skip_line();
    EXPECT_EQ(pending_io_error, 0);
  }
}

TEST_F(WindowsConsole, EscAndTheKeyRightAfterItAreTwoKeysAtThePrompt) {
  pending_io_error = 0;
  start_console();
  type({key('1', L'1'), key('2', L'2'), key(VK_ESCAPE, 27), key('5', L'5'), key(VK_RETURN, 13)});
  EXPECT_EQ(read_integer(), 5);
  skip_line();
  EXPECT_EQ(pending_io_error, 0);
}

}  // namespace
