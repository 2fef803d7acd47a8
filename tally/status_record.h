// The first record of "Status.Dat" held in memory: an opaque block of bytes
// with typed little-endian access to the day's counters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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
