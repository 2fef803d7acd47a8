/*
 * Turns characters and attributes into terminal bytes while modelling the cursor and the colours
 * the terminal has now. That state is one global Screen, which start_screen resets. Putting a
 * visible character updates the colours, appends its bytes and then moves the cursor; the bytes
 * wait in pending until a flush, asked for or set off by the threshold. Missing capabilities hold
 * bytes back, but the model's cursor moves all the same.
 */
#include "services/screen_writer.h"

#include "services/terminal.h"

std::uint8_t text_attribute = 0;

namespace {

constexpr char kEscape = '\x1b';
constexpr char kResetColours[] = "\x1b[0m";
constexpr char kHomeAndErase[] = "\x1b[H\x1b[2J";
constexpr int kDefaultForegroundCode = 39;
constexpr std::uint8_t kBlinkBit = 0x80;
constexpr std::size_t kFlushThreshold = 8192;

// Palette order is not ANSI's: palette 1 is blue, ANSI 1 is red.
constexpr int kAnsiForPalette[16] = {30, 34, 32, 36, 31, 35, 33, 37,
                                     90, 94, 92, 96, 91, 95, 93, 97};

// With a size of at least 1 by 1, line stays below lines, and column stays below columns where the
// screen wraps.
struct Screen {
  int columns = 80;
  int lines = 25;
  int column = 0;
  int line = 0;
  ScreenCapabilities capabilities{true, true, true};
  bool attribute_colours = false;  // false: the terminal's default foreground
  int shown_foreground = -1;       // what the terminal has now; -1 unknown
  int shown_blink = -1;
  std::string pending;
};

Screen screen;

// Only the low four bits count: 0x8E gives entry 14, code 93. Background bits are not shown.
int foreground_code(std::uint8_t attribute) {
  return screen.attribute_colours ? kAnsiForPalette[attribute & 0x0F] : kDefaultForegroundCode;
}

void show_attribute(std::uint8_t attribute) {
  if (!screen.capabilities.colour) return;
  // The terminal is back at its defaults, so the model must follow; otherwise the comparison below
  // could skip a colour the terminal no longer has.
  if (attributes_were_reset) {
    attributes_were_reset = 0;
    screen.shown_foreground = kDefaultForegroundCode;
    screen.shown_blink = 0;
  }
  if (screen.shown_foreground < 0) {
    // Whatever colours the terminal was left in, start from its defaults.
    screen.pending += kResetColours;
    screen.shown_foreground = kDefaultForegroundCode;
    screen.shown_blink = 0;
  }
  int foreground = foreground_code(attribute);
  int blink = (attribute & kBlinkBit) != 0 ? 1 : 0;
  if (foreground == screen.shown_foreground && blink == screen.shown_blink) return;
  screen.pending += kEscape;
  screen.pending += '[';
  // The foreground is sent even when only blink changes: 0x0E after 0x8E gives "25;93".
  if (blink != screen.shown_blink) screen.pending += blink != 0 ? "5;" : "25;";
  screen.pending += std::to_string(foreground);
  screen.pending += 'm';
  screen.shown_foreground = foreground;
  screen.shown_blink = blink;
  note_colours_changed(true);
}

// Codes without a glyph of their own show as "?"; 160 to 255 as Latin-1.
void append_glyph(unsigned char ch) {
  // Codes below 32, 127 and 128 to 159 can act as controls on a terminal, so they must not reach
  // it as they are.
  if (ch >= 32 && ch < 127) {
    screen.pending += static_cast<char>(ch);
  } else if (ch >= 160) {
    // Two bytes of UTF-8: 0xE9 becomes 0xC3 from its top two bits and 0xA9 from the low six.
    screen.pending += static_cast<char>(0xC0 | ch >> 6);
    screen.pending += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    screen.pending += '?';
  }
}

// The terminal scrolls by itself on a line feed on its last line.
void line_feed() {
  if (screen.line < screen.lines - 1) ++screen.line;
  screen.pending += '\n';
}

void put_control(unsigned char ch) {
  switch (ch) {
    case '\a':
      if (screen.capabilities.control_codes) screen.pending += '\a';
      break;
    case '\b':
      // At column 0 neither model nor terminal moves; a backspace does not go back to the line
      // above.
      if (screen.column > 0) {
        --screen.column;
        if (screen.capabilities.control_codes) screen.pending += '\b';
      }
      break;
    case '\r':
      screen.column = 0;
      if (screen.capabilities.control_codes) screen.pending += '\r';
      break;
    case '\n':
      line_feed();
      break;
  }
}

}  // namespace

void start_screen(int columns, int lines, ScreenCapabilities capabilities) {
  // Drops bytes not yet flushed and goes back to the terminal's default foreground.
  screen = Screen{};
  screen.columns = columns;
  screen.lines = lines;
  screen.capabilities = capabilities;
}

namespace {

void advance_column() {
  // On a screen of 10 columns the tenth character brings the column to 10, which wraps to 0 on the
  // next line. Without wrapping the count runs on past the width.
  if (++screen.column == screen.columns && screen.capabilities.wraps) {
    screen.column = 0;
    if (screen.capabilities.control_codes) screen.pending += '\r';
    line_feed();
  }
}

void flush_when_full() {
  if (screen.pending.size() >= kFlushThreshold) flush_screen();
}

}  // namespace

void screen_put(unsigned char ch, std::uint8_t attribute) {
  // Control characters leave the colours alone; a new attribute is sent with the next visible
  // character.
  if (ch == '\a' || ch == '\b' || ch == '\r' || ch == '\n') {
    put_control(ch);
  } else {
    show_attribute(attribute);
    append_glyph(ch);
    advance_column();
  }
  flush_when_full();
}

// The bytes go out unfiltered, so the caller must pass a printable glyph one cell wide.
void screen_put_glyph(std::string_view glyph, std::uint8_t attribute) {
  show_attribute(attribute);
  screen.pending += glyph;
  advance_column();
  flush_when_full();
}

void screen_clear(std::uint8_t attribute) {
  // The model goes home even where the terminal cannot be cleared.
  screen.column = 0;
  screen.line = 0;
  if (!screen.capabilities.cursor_control) return;
  show_attribute(attribute);
  screen.pending += kHomeAndErase;
}

void screen_use_attribute_colours() { screen.attribute_colours = true; }

const std::string& screen_pending_bytes() { return screen.pending; }

void flush_screen() {
  if (screen.pending.empty()) return;
  terminal_write(screen.pending.data(), screen.pending.size());
  screen.pending.clear();
}

// A character put after this starts with a colour reset again, as on a fresh screen.
void finish_screen() {
  flush_screen();
  // restore_terminal puts the terminal's own colours back; what it shows
  // after that is not known here.
  screen.shown_foreground = -1;
  screen.shown_blink = -1;
}

int screen_column() { return screen.column; }

int screen_line() { return screen.line; }
