// The first record of "Status.Dat" held in memory: an opaque block of bytes
// with typed little-endian access to the day's counters, and the amounts a
// run adds to them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tally/tool_profile.h"

constexpr std::size_t kStatusRecordSize = 5666;

struct StatusRecord {
  std::array<unsigned char, kStatusRecordSize> bytes{};
};

// The signed 16-bit counter at byte offset field.
std::int16_t read_count(const StatusRecord& record, std::size_t field);
void write_count(StatusRecord& record, std::size_t field, std::int16_t value);

// The signed 32-bit counter at byte offset field.
std::int32_t read_kbytes(const StatusRecord& record, std::size_t field);
void write_kbytes(StatusRecord& record, std::size_t field, std::int32_t value);

// The amounts to add, and where they came from.
struct TallyRequest {
  std::int16_t count_add = 0;
  std::int32_t kbytes_add = 0;  // pair tools only; all 32 bits, as the counter
  bool from_command_line = false;
};

// The low 16 bits of an amount, as a day counter takes it; a Kbytes
// counter takes all 32.
std::int16_t low_16_bits(std::int32_t amount);

// Adds the request's amounts to the tool's counters in record, each wrapping
// at its width.
void add_amounts(StatusRecord& record, const ToolProfile& profile, const TallyRequest& request);
