#include "services/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int X = kExtendedKey;
constexpr int kPause = -1;  // in a script: the wait after Esc runs out

std::vector<int> decode(const std::vector<int>& script) {
  KeyDecoder decoder;
  std::vector<int> keys;
  for (int step : script) {
    DecodedKeys got = step == kPause ? decode_pause(decoder)
                                     : decode_byte(decoder, static_cast<unsigned char>(step));
    for (int i = 0; i < got.count; ++i) keys.push_back(got.keys[i]);
  }
  return keys;
}

std::vector<int> bytes(const std::string& text) {
  return std::vector<int>(text.begin(), text.end());
}

TEST(KeyDecoder, TurnsBytesIntoKeys) {
  struct Case {
    std::vector<int> script;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {bytes("5a"), {'5', 'a'}},
      {{0x13, 0x1a, 0x7f, 0xe9}, {0x13, 0x1a, 0x7f, 0xe9}},
      {bytes("\x1b[A"), {X}},                  // arrow, CSI form
      {bytes("\x1bOA"), {X}},                  // arrow, SS3 form
      {bytes("\x1b[15~7"), {X, '7'}},          // F5 with parameters
      {bytes("\x1b[1;5C"), {X}},               // Ctrl-arrow
      {bytes("\x1b[[A1"), {X, '1'}},           // Linux console F1
      {bytes("\x1b[[\r"), {X, 13}},           // its prefix cut short by Enter
      {{27, '[', '[', 0x7f}, {X, 0x7f}},        // and by Backspace
      {bytes("\x1b[2@5"), {X, '5'}},           // a sequence whose final byte is @
      {bytes("\x1b[@"), {X}},
      {bytes("\x1b[A\x1b[B"), {X, X}},
      {{27, kPause, '4'}, {27, '4'}},          // a lone Esc, then a key
      {{27, 27, kPause}, {X}},                  // Alt with Esc
      {{27, 27, '5'}, {X, '5'}},                // Alt with Esc, then a key
      {{27, 27, 27, kPause}, {X, 27}},          // Alt with Esc, then Esc
      {bytes("\x1b\x1b[A5"), {X, '5'}},         // Alt with an arrow, as rxvt sends it
      {bytes("\x1b\x1bOP"), {X}},               // Alt with F1, SS3 form
      {bytes("\x1bx5"), {X, '5'}},             // Alt with a key, then a key
      {bytes("\x1b 7"), {X, '7'}},              // Alt with the space bar
      {bytes("\x1b\r"), {X}},                  // Alt with Enter
      {{27, 0x7f, 0x08}, {X, 0x08}},            // Alt with Backspace, then Backspace
      {{27, 0x01}, {X}},                        // Alt with a Ctrl-letter
      {{27, 0xc3, 0xa9}, {kAltCharacterKey + 0xc3, 0xa9}},  // Alt with a character's bytes
      {{27, 0xe9, '1'}, {kAltCharacterKey + 0xe9, '1'}},    // Alt with a one-byte character
      {bytes("\x1bO1;2P4"), {X, '4'}},          // Shift-F1, SS3 form
      {bytes("\x1bO5A\x1bO2Q"), {X, X}},        // Ctrl-up, Shift-F2
      {bytes("\x1bO1;\r"), {X, 13}},            // SS3 cut short by Enter
      {bytes("\x1b[2\r"), {X, 13}},            // a sequence cut short by Enter
      {bytes("\x1b[\x1b[C"), {X, X}},
      {{kPause, '1'}, {'1'}},                  // a pause with nothing pending
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.script), c.keys);
}

TEST(KeyDecoder, WithoutAltFromEscEscAndAKeyAreTwoKeys) {
  for (unsigned char key : {'5', '\r', '\x7f', '\xc3'}) {
    SCOPED_TRACE(key);
    KeyDecoder decoder;
    decoder.escape_makes_alt_keys = false;
    decode_byte(decoder, 27);
    DecodedKeys got = decode_byte(decoder, key);
    ASSERT_EQ(got.count, 2);
    EXPECT_EQ(got.keys[0], 27);
    EXPECT_EQ(got.keys[1], key);
  }
  // Esc twice: two Esc keys.
  KeyDecoder decoder;
  decoder.escape_makes_alt_keys = false;
  EXPECT_EQ(decode_byte(decoder, 27).count, 0);
  DecodedKeys first = decode_byte(decoder, 27);
  ASSERT_EQ(first.count, 1);
  EXPECT_EQ(first.keys[0], 27);
  DecodedKeys second = decode_pause(decoder);
  ASSERT_EQ(second.count, 1);
  EXPECT_EQ(second.keys[0], 27);
}

TEST(KeyDecoder, WaitsBrieflyOnlyRightAfterEsc) {
  KeyDecoder decoder;
  EXPECT_FALSE(awaits_escape_follow_up(decoder));
  decode_byte(decoder, 27);
  EXPECT_TRUE(awaits_escape_follow_up(decoder));
  decode_byte(decoder, 27);
  EXPECT_TRUE(awaits_escape_follow_up(decoder));  // Alt with Esc, or with a sequence
  decode_byte(decoder, '[');
  EXPECT_FALSE(awaits_escape_follow_up(decoder));  // the rest may come later
}

}  // namespace
