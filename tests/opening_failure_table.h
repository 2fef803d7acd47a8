// For the platforms' unit tests of the error table: what an opening that
// fails with each of the platform's codes comes to, the not-found screen
// or the report of its number.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "services/error_numbers.h"

constexpr std::uint16_t kNotFoundScreen = 0;

struct OpeningFailure {
  int code;
  const char* name;
  std::uint16_t reported;  // kNotFoundScreen for the screen
};

inline void expect_openings_as_listed(const std::vector<OpeningFailure>& failures) {
  for (const OpeningFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    std::uint16_t number = error_number_for(failure.code, IoDirection::opening);
    EXPECT_NE(number, 0);
    if (failure.reported == kNotFoundScreen) {
      EXPECT_TRUE(opening_found_no_file(number)) << number;
    } else {
      EXPECT_FALSE(opening_found_no_file(number)) << number;
      EXPECT_EQ(number, failure.reported);
    }
  }
}
