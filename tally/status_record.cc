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
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | record.bytes.at(field + i);
  return static_cast<std::int32_t>(value);
}

void write_kbytes(StatusRecord& record, std::size_t field, std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) {
    record.bytes.at(field + i) = static_cast<unsigned char>(bits >> (8 * i) & 0xFF);
  }
}
