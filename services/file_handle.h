// A platform handle of an open file, as the file operations of every
// platform take it.
#pragma once

#include <cstdint>

using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;
