// The sixteen-colour palette by number, as the screens name their colours.
#pragma once

#include <cstdint>

namespace colour {
constexpr std::uint8_t black = 0;
constexpr std::uint8_t blue = 1;
constexpr std::uint8_t green = 2;
constexpr std::uint8_t cyan = 3;
constexpr std::uint8_t red = 4;
constexpr std::uint8_t magenta = 5;
constexpr std::uint8_t brown = 6;
constexpr std::uint8_t light_grey = 7;
constexpr std::uint8_t dark_grey = 8;
constexpr std::uint8_t light_blue = 9;
constexpr std::uint8_t light_green = 10;
constexpr std::uint8_t light_cyan = 11;
constexpr std::uint8_t light_red = 12;
constexpr std::uint8_t light_magenta = 13;
constexpr std::uint8_t yellow = 14;
constexpr std::uint8_t white = 15;
}  // namespace colour
