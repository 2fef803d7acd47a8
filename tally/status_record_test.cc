/*
 * Pins down the record's byte layout, the wrapping of both counter widths and the limit of a
 * single tool's change, using records that start as all zeros.
 */
#include "tally/status_record.h"

#include <gtest/gtest.h>

#include "tally/run_state.h"

namespace {

TEST(StatusRecord, CountersAreLittleEndianAtTheirOffsets) {
  StatusRecord record;
  write_count(record, 5452, -2);
  // Four different byte values, so that a swapped order cannot pass.
  write_kbytes(record, 5458, 0x01020304);
  EXPECT_EQ(record.bytes[5452], 0xFE);
  EXPECT_EQ(record.bytes[5453], 0xFF);
  EXPECT_EQ(record.bytes[5458], 0x04);
  EXPECT_EQ(record.bytes[5461], 0x01);
  EXPECT_EQ(read_count(record, 5452), -2);
  EXPECT_EQ(read_kbytes(record, 5458), 0x01020304);
}

TEST(AddAmounts, WrapsAtTheCountersWidths) {
  StatusRecord record;
  write_count(record, downloads_profile.count_field, 32767);
  write_kbytes(record, downloads_profile.kbytes_field, 2147483647);
  add_amounts(record, downloads_profile, {1, 1, true});
  EXPECT_EQ(read_count(record, downloads_profile.count_field), -32768);
  EXPECT_EQ(read_kbytes(record, downloads_profile.kbytes_field), -2147483647 - 1);
  // Back across the same edge: -32768 - 3 is -32771, which wraps to 32765.
  add_amounts(record, downloads_profile, {-3, -5, true});
  EXPECT_EQ(read_count(record, downloads_profile.count_field), 32765);
  EXPECT_EQ(read_kbytes(record, downloads_profile.kbytes_field), 2147483643);
}

TEST(AddAmounts, ASingleToolLeavesTheKbytesAlone) {
  StatusRecord record;
  // The 99 must vanish; comparing whole records also catches a stray write at offset 0, the
  // profile's kbytes_field.
  add_amounts(record, posts_profile, {7, 99, true});
  StatusRecord expected;
  write_count(expected, posts_profile.count_field, 7);
  EXPECT_EQ(record.bytes, expected.bytes);
}

}  // namespace
