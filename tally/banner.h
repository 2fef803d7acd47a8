// The banner that heads every screen: the tool's title, then a contact line
// between two rule lines in random colours.
#pragma once

#include <cstdint>

// Clears the screen and draws the banner, seeding the colours from the clock.
void show_banner();

// A random rule-line colour: 1 to 14, never black or white.
std::uint8_t random_rule_colour();
