/*
 * Turns byte offsets in the record into signed counters and back, low byte first whatever the
 * machine's own order, and adds a run's amounts through the same functions. Each access goes
 * through at(), so an offset past the record throws instead of touching other memory.
 */
#include "tally/status_record.h"

std::int16_t read_count(const StatusRecord& record, std::size_t field) {
  auto value = static_cast<std::uint16_t>(record.bytes.at(field) | record.bytes.at(field + 1) << 8);
  return static_cast<std::int16_t>(value);
}

void write_count(StatusRecord& record, std::size_t field, std::int16_t value) {
  auto bits = static_cast<std::uint16_t>(value);
  record.bytes.at(field) = static_cast<unsigned char>(bits & 0xFF);
  record.bytes.at(field + 1) = static_cast<unsigned char>(bits >> 8);
}

std::int32_t read_kbytes(const StatusRecord& record, std::size_t field) {
  std::uint32_t value = 0;
  // The highest byte goes in first and is shifted up by the later ones: 04 03 02 01 gives
  // 0x01020304.
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | record.bytes.at(field + i);
  return static_cast<std::int32_t>(value);
}

void write_kbytes(StatusRecord& record, std::size_t field, std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) {
    record.bytes.at(field + i) = static_cast<unsigned char>(bits >> (8 * i) & 0xFF);
  }
}

// 70000 becomes 4464, and 40000 becomes -25536.
std::int16_t low_16_bits(std::int32_t amount) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(amount));
}

void add_amounts(StatusRecord& record, const ToolProfile& profile, const TallyRequest& request) {
  // The sums are taken unsigned so that they wrap instead of overflowing.
  auto count = static_cast<std::uint16_t>(read_count(record, profile.count_field));
  count = static_cast<std::uint16_t>(count + static_cast<std::uint16_t>(request.count_add));
  write_count(record, profile.count_field, static_cast<std::int16_t>(count));
  // A single tool must stop here: its kbytes_field is 0, which would address the record's first
  // bytes.
  if (profile.counter_kind != CounterKind::pair) return;
  auto kbytes = static_cast<std::uint32_t>(read_kbytes(record, profile.kbytes_field));
  kbytes += static_cast<std::uint32_t>(request.kbytes_add);
  write_kbytes(record, profile.kbytes_field, static_cast<std::int32_t>(kbytes));
}
