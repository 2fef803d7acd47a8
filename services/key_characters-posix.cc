#include "services/key_characters.h"

#include <climits>
#include <cwchar>

namespace {

// The bytes of a character key read so far.
std::mbstate_t key_state{};

}  // namespace

int take_character_byte(unsigned char byte) {
  char ch = static_cast<char>(byte);
  wchar_t character = 0;
  bool was_waiting = std::mbsinit(&key_state) == 0;
  std::size_t n = std::mbrtowc(&character, &ch, 1, &key_state);
  if (n == static_cast<std::size_t>(-2)) return kCharacterUnfinished;
  if (n != static_cast<std::size_t>(-1)) return character >= 128 ? static_cast<int>(character) : '?';
  key_state = std::mbstate_t{};
  // A byte that cannot go on the character begun: that character is "?",
  // and the byte may begin the next one.
  if (was_waiting && std::mbrtowc(&character, &ch, 1, &key_state) != static_cast<std::size_t>(-2)) {
    key_state = std::mbstate_t{};
  }
  return '?';
}

bool drop_unfinished_character() {
  bool waiting = std::mbsinit(&key_state) == 0;
  key_state = std::mbstate_t{};
  return waiting;
}

std::string character_glyph(int character) {
  if (character >= 32 && character < 127) return std::string(1, static_cast<char>(character));
  auto wide = static_cast<wchar_t>(character);
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  std::size_t n = std::wcrtomb(bytes, wide, &state);
  if (character < 128 || wcwidth(wide) != 1 || n == static_cast<std::size_t>(-1)) return "?";
  return std::string(bytes, n);
}
