/*
 * Compares the exact bytes that the screen writer queues, directly and through the console's field
 * functions, and checks how a text colour changes the attribute. The writer's state is global, so
 * the tests that use it begin with start_screen, and those on plain text put the full terminal
 * back at the end. Outputs stay far below the flush threshold, so they are still pending when
 * compared.
 */
#include "services/screen_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "services/console.h"
#include "services/io_error.h"

namespace {

constexpr ScreenCapabilities kFullTerminal{true, true, true};
constexpr ScreenCapabilities kPlainText{false, false, false, false};

// The copy comes first because start_screen empties the string behind the reference. It also
// resets the size, the cursor and the choice of attribute colours.
std::string take_pending() {
  std::string bytes = screen_pending_bytes();
  start_screen(80, 25, kFullTerminal);  // a fresh screen drops them
  return bytes;
}

void put_text(const std::string& text, std::uint8_t attribute) {
  for (char ch : text) screen_put(static_cast<unsigned char>(ch), attribute);
}

TEST(ScreenWriter, SendsAColourOnlyWhereItChanges) {
  start_screen(80, 25, kFullTerminal);
  put_text("ab", 0x07);  // the terminal's own colours until one is set
  screen_use_attribute_colours();
  put_text("cd", 0x01);
  put_text("e", 0x8E);
  put_text("f", 0x0E);
  put_text("g", 0x0F);
  // "ab" needs only the opening reset. 0x01 gives 34, 0x8E blink on with 93, 0x0E blink off with
  // 93 sent again, and 0x0F just 97.
  EXPECT_EQ(screen_pending_bytes(), "\x1b[0mab\x1b[34mcd\x1b[5;93me\x1b[25;93mf\x1b[97mg");
  finish_screen();
  EXPECT_EQ(take_pending(), "");  // sent to the terminal, then the colours reset
}

TEST(ScreenWriter, ShowsThePaletteInItsOwnOrder) {
  start_screen(80, 25, kFullTerminal);
  screen_use_attribute_colours();
  const char* expected[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                              "90", "94", "92", "96", "91", "95", "93", "97"};
  for (std::uint8_t colour = 0; colour < 16; ++colour) {
    put_text("x", colour);
    std::string bytes = take_pending();
    // take_pending began a fresh screen, which turned the attribute colours off.
    screen_use_attribute_colours();
    EXPECT_NE(bytes.find(std::string("\x1b[") + expected[colour] + "m"), std::string::npos)
        << "palette " << int(colour) << ": " << bytes;
  }
}

TEST(ScreenWriter, WrapsRightAfterTheLastColumnAndScrollsOnTheLastLine) {
  start_screen(10, 3, kFullTerminal);
  put_text(std::string(10, 'x'), 0x07);
  // The tenth character wraps at once, without waiting for an eleventh.
  EXPECT_EQ(screen_column(), 0);
  EXPECT_EQ(screen_line(), 1);
  put_text("\r\n", 0x07);  // W characters and a line end leave an empty line
  EXPECT_EQ(screen_line(), 2);
  put_text("\n\n", 0x07);
  EXPECT_EQ(screen_line(), 2);
  EXPECT_EQ(take_pending(), "\x1b[0m" + std::string(10, 'x') + "\r\n\r\n\n\n");
}

TEST(ScreenWriter, BackspaceStopsAtTheFirstColumn) {
  start_screen(10, 3, kFullTerminal);
  put_text("\b", 0x07);
  // Not even the colour reset is sent, since no visible character came.
  EXPECT_EQ(screen_pending_bytes(), "");
  put_text("a\b\a", 0x07);
  EXPECT_EQ(screen_column(), 0);
  EXPECT_EQ(take_pending(), "\x1b[0m" "a\b\a");
}

TEST(ScreenWriter, GlyphsForCodesThatWouldControlTheTerminal) {
  start_screen(80, 25, kFullTerminal);
  // 0x9b is the one-byte form of ESC [, so it too must become a question mark; only 0xe9 has a
  // glyph.
  put_text("\x1b\x01\x7f\x9b\xe9", 0x07);
  EXPECT_EQ(take_pending(), "\x1b[0m???" "?\xc3\xa9");
}

TEST(ScreenWriter, PlainTextHasNoSequencesAndNoCarriageReturns) {
  start_screen(80, 25, kPlainText);
  screen_use_attribute_colours();
  screen_clear(0x0C);
  put_text("Total:\r\n", 0x0C);
  put_text("5\b \b\a", 0x0C);
  // The backspaces and the bell are held back, so the 5 and the space meant to wipe it out both
  // stay.
  EXPECT_EQ(screen_pending_bytes(), "Total:\n5 ");
  start_screen(80, 25, kFullTerminal);
}

TEST(ScreenWriter, PlainTextIsNeverCutAtTheLastColumn) {
  start_screen(10, 3, kPlainText);
  put_text(std::string(25, 'x') + "\r\n", 0x07);
  EXPECT_EQ(screen_pending_bytes(), std::string(25, 'x') + "\n");
  // The column had run on to 25; the carriage return still resets the model although its byte is
  // not sent.
  EXPECT_EQ(screen_column(), 0);
  start_screen(80, 25, kFullTerminal);
}

TEST(ScreenWriter, AGlyphTakesOneCellWhateverItsBytes) {
  start_screen(3, 3, kFullTerminal);
  // Three bytes for one cell, then one byte for one cell: the width comes from the number of
  // calls, not from the bytes.
  screen_put_glyph("\xe2\x82\xac", 0x07);
  screen_put_glyph("\xe9", 0x07);
  EXPECT_EQ(screen_column(), 2);
  screen_put_glyph("?", 0x07);
  EXPECT_EQ(screen_column(), 0);
  EXPECT_EQ(take_pending(), "\x1b[0m\xe2\x82\xac\xe9?\r\n");
}

TEST(ConsoleFields, PadOnTheLeftAndNeverCut) {
  start_screen(80, 25, kPlainText);
  write_text("ab", 5);
  write_integer(-5, 4);
  write_integer(12345, 4);
  write_char('x', 0);
  write_char(' ', 3);
  write_text("end", -2);
  end_write();
  // A width is a minimum: "ab" in 5 gets three spaces, 12345 in 4 keeps its five digits, and
  // widths of 0 and -2 add nothing.
  EXPECT_EQ(screen_pending_bytes(), "   ab  -512345x   end");
  start_screen(80, 25, kFullTerminal);
}

TEST(ConsoleFields, NothingIsWrittenWhileAnErrorIsPending) {
  start_screen(80, 25, kPlainText);
  pending_io_error = 106;
  write_text("lost");
  write_line_end();
  // Reading gives 0 at once while the error is pending.
  EXPECT_EQ(read_integer(), 0);
  EXPECT_EQ(pending_io_error, 106);
  pending_io_error = 0;
  end_write();
  // The text was dropped, not held back until the error was cleared.
  EXPECT_EQ(screen_pending_bytes(), "");
  start_screen(80, 25, kFullTerminal);
}

TEST(ConsoleColour, ChangesOnlyTheForegroundAndBlink) {
  text_attribute = 0x35;
  set_text_colour(2);
  EXPECT_EQ(text_attribute, 0x32);
  set_text_colour(16 + 12);
  // 28 is colour 12 plus 16, which turns blink on: 0x80 + 0x30 + 0x0C. The background 3 survives,
  // and colour 7 below turns blink off again.
  EXPECT_EQ(text_attribute, 0xBC);
  set_text_colour(0xFF);
  EXPECT_EQ(text_attribute, 0xBF);
  set_text_colour(7);
  EXPECT_EQ(text_attribute, 0x37);
}

}  // namespace
