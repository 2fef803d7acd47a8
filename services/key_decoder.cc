#include "services/key_decoder.h"

namespace {

DecodedKeys none() { return {}; }

DecodedKeys one(int key) {
  DecodedKeys keys;
  keys.count = 1;
  keys.keys[0] = key;
  return keys;
}

DecodedKeys two(int first, int second) {
  DecodedKeys keys = one(first);
  keys.count = 2;
  keys.keys[1] = second;
  return keys;
}

bool is_csi_parameter_or_intermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x3F; }

bool is_csi_final(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }

DecodedKeys finish_sequence(KeyDecoder& decoder) {
  decoder.state = DecoderState::ground;
  return one(kExtendedKey);
}

// A byte that cannot belong to a sequence cuts it short and counts on its
// own; an Esc there begins the next sequence.
DecodedKeys cut_sequence(KeyDecoder& decoder, unsigned char byte) {
  if (byte == kEscapeKey) {
    decoder.state = DecoderState::escape;
    return one(kExtendedKey);
  }
  decoder.state = DecoderState::ground;
  return two(kExtendedKey, byte);
}

DecodedKeys decode_csi_byte(KeyDecoder& decoder, unsigned char byte) {
  if (is_csi_final(byte)) return finish_sequence(decoder);
  if (is_csi_parameter_or_intermediate(byte)) {
    decoder.state = DecoderState::csi_body;
    return none();
  }
  return cut_sequence(decoder, byte);
}

DecodedKeys decode_after_escape(KeyDecoder& decoder, unsigned char byte) {
  if (byte == '[') {
    decoder.state = DecoderState::csi_start;
    return none();
  }
  if (byte == 'O') {
    decoder.state = DecoderState::ss3;
    return none();
  }
  if (byte == kEscapeKey) {
    // Without Alt from Esc: the first Esc is a key, the second may begin
    // a sequence.
    if (!decoder.escape_makes_alt_keys) return one(kEscapeKey);
    decoder.state = DecoderState::escape_escape;
    return none();
  }
  decoder.state = DecoderState::ground;
  // Without Alt from Esc: the Esc key, then that key.
  if (!decoder.escape_makes_alt_keys) return two(kEscapeKey, byte);
  // Esc and a key at once is Alt with that key (a terminal's "meta sends
  // escape"), be it printable, a control key (Backspace, Enter) or a
  // character of the keyboard's set beyond ASCII, whose further bytes the
  // line editor, which knows the set, drops with it.
  if (byte >= 128) return one(kAltCharacterKey + byte);
  return one(kExtendedKey);
}

}  // namespace

DecodedKeys decode_byte(KeyDecoder& decoder, unsigned char byte) {
  switch (decoder.state) {
    case DecoderState::ground:
      if (byte != kEscapeKey) return one(byte);
      decoder.state = DecoderState::escape;
      return none();
    case DecoderState::escape:
      return decode_after_escape(decoder, byte);
    case DecoderState::escape_escape:
      // Alt with an arrow or function key: one key, however long.
      if (byte == '[' || byte == 'O') return decode_after_escape(decoder, byte);
      // Alt with Esc, then that byte, where an Esc begins the next sequence.
      if (byte == kEscapeKey) {
        decoder.state = DecoderState::escape;
        return one(kExtendedKey);
      }
      decoder.state = DecoderState::ground;
      return two(kExtendedKey, byte);
    case DecoderState::csi_start:
      // The Linux console sends F1 to F5 as ESC [ [ and one letter.
      if (byte == '[') {
        decoder.state = DecoderState::linux_function;
        return none();
      }
      return decode_csi_byte(decoder, byte);
    case DecoderState::csi_body:
      return decode_csi_byte(decoder, byte);
    case DecoderState::linux_function:
      if (byte < 0x20 || byte > 0x7E) return cut_sequence(decoder, byte);
      return finish_sequence(decoder);
    case DecoderState::ss3:
      // Shift, Ctrl and Alt with F1 to F4 or an arrow: ESC O 1;2 P, ESC O 5 A.
      return decode_csi_byte(decoder, byte);
  }
  return none();
}

DecodedKeys decode_pause(KeyDecoder& decoder) {
  if (!awaits_escape_follow_up(decoder)) return none();
  bool alt_with_escape = decoder.state == DecoderState::escape_escape;
  decoder.state = DecoderState::ground;
  return one(alt_with_escape ? kExtendedKey : kEscapeKey);
}

bool awaits_escape_follow_up(const KeyDecoder& decoder) {
  return decoder.state == DecoderState::escape || decoder.state == DecoderState::escape_escape;
}
