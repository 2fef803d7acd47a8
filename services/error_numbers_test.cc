/*
 * Checks the errno table row by row for reads, writes and calls that move no data; openings are
 * not among its cases.
 */
#include "services/error_numbers.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(ErrorNumbers, MapThePlatformsFailuresOntoTheSystemsNumbers) {
  struct Case {
    int err;
    IoDirection direction;
    std::uint16_t number;
  };
  // The expected numbers are written out, so a changed constant in the header fails here too. EIO
  // appears once for each direction, 161 and 160; ENOMEM and EOVERFLOW have no row and must fall
  // through to 162.
  const Case cases[] = {
      {ENOENT, IoDirection::read, 2},   {ENOTDIR, IoDirection::read, 3},  {ENAMETOOLONG, IoDirection::other, 3},
      {EMFILE, IoDirection::read, 4},   {ENFILE, IoDirection::write, 4},  {EACCES, IoDirection::read, 5},
      {EPERM, IoDirection::write, 5},   {EISDIR, IoDirection::read, 5},   {EEXIST, IoDirection::write, 5},
      {ETXTBSY, IoDirection::read, 5},  {EBUSY, IoDirection::write, 5},   {EXDEV, IoDirection::write, 17},
      {EROFS, IoDirection::write, 150}, {ENOSPC, IoDirection::write, 101}, {EDQUOT, IoDirection::write, 101},
      {EFBIG, IoDirection::write, 101}, {EIO, IoDirection::read, 161},    {EIO, IoDirection::write, 160},
      {EBADMSG, IoDirection::read, 154}, {ENOMEM, IoDirection::read, 162}, {EOVERFLOW, IoDirection::write, 162},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the errno in the message tells which case
  // failed.
  for (const Case& c : cases) EXPECT_EQ(error_number_for(c.err, c.direction), c.number) << "errno " << c.err;
}

}  // namespace
