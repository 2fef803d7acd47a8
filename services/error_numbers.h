// The system's error numbers, and the one table that maps the platform's
// failure codes onto them (errno on POSIX systems, the system error codes
// on Windows); each platform has its own table.
#pragma once

#include <cstdint>

namespace error_number {
constexpr std::uint16_t file_not_found = 2;
constexpr std::uint16_t path_not_found = 3;
constexpr std::uint16_t too_many_open_files = 4;
constexpr std::uint16_t access_denied = 5;
constexpr std::uint16_t not_same_device = 17;
constexpr std::uint16_t short_read = 100;
constexpr std::uint16_t short_write = 101;
constexpr std::uint16_t file_not_named = 102;
constexpr std::uint16_t file_not_open = 103;
constexpr std::uint16_t invalid_number = 106;
constexpr std::uint16_t write_protected = 150;
constexpr std::uint16_t data_error = 154;
constexpr std::uint16_t write_fault = 160;
constexpr std::uint16_t read_fault = 161;
constexpr std::uint16_t general_failure = 162;
}  // namespace error_number

// Whether the failing call moved data off the device, onto it, or neither:
// a device I/O error is a read fault in one case and a write fault otherwise.
enum class IoDirection { other, read, write };

// The system's number for the platform's failure code err. An interrupted
// call has no number: callers retry it and never report it.
std::uint16_t error_number_for(int err, IoDirection direction);
