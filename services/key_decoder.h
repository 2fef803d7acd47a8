// Turns the bytes the keyboard sends into keys: single bytes stand for
// themselves; the escape sequences of arrow and function keys (CSI, SS3 and
// the Linux console's forms, with their parameters) each become one
// extended key, even when their bytes arrive apart, and so does Esc with
// any key right behind it where that is Alt with the key; a lone Esc is
// told apart by a short wait.
#pragma once

#include <cstdint>

// Key codes 0 to 255 are the bytes themselves; this stands for every key
// that arrives as a sequence.
constexpr int kExtendedKey = 256;
constexpr int kEscapeKey = 27;
// Alt with a character beyond ASCII: this plus the character's first byte.
// Its other bytes, if the keyboard's character set gives it more, follow
// as plain bytes, and belong to the Alt key.
constexpr int kAltCharacterKey = 512;

// escape_escape: Esc twice, which is Alt with Esc, or with the sequence of
// an arrow or function key that follows (as rxvt sends Alt with those).
enum class DecoderState { ground, escape, escape_escape, csi_start, csi_body, linux_function, ss3 };

struct KeyDecoder {
  DecoderState state = DecoderState::ground;
  // Whether Esc with a key right behind it is Alt with that key (a
  // terminal's "meta sends escape"); otherwise those are two keys.
  bool escape_makes_alt_keys = true;
};

// Up to two keys that one step of decoding gives (Esc and the byte after it
// when that byte starts no sequence).
struct DecodedKeys {
  int count = 0;
  int keys[2] = {0, 0};
};

// Feeds one byte.
DecodedKeys decode_byte(KeyDecoder& decoder, unsigned char byte);

// The wait after an Esc ran out with no byte: it was the Esc key itself.
DecodedKeys decode_pause(KeyDecoder& decoder);

// Whether the decoder waits for the rest of a sequence just begun by Esc,
// so that the next read should wait only briefly.
bool awaits_escape_follow_up(const KeyDecoder& decoder);
