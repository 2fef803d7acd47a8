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
constexpr std::uint16_t unit_not_recognised = 151;
constexpr std::uint16_t drive_not_ready = 152;
constexpr std::uint16_t data_error = 154;
constexpr std::uint16_t write_fault = 160;
constexpr std::uint16_t read_fault = 161;
constexpr std::uint16_t general_failure = 162;
}  // namespace error_number

// Whether the failing call moved data off the device, onto it, or neither,
// or opened a file: a device I/O error is a read fault when data came off
// the device or a file was opened, and a write fault otherwise; a
// read-only medium refuses an opening for writing as a read-only file does.
enum class IoDirection { other, read, write, opening };

// Whether an opening that failed with number found no file to open: the
// file is missing or this user may not open it for reading and writing
// (2, 3, 4, 5), as against a failing device, file system or network
// (150 to 162), which the run reports.
constexpr bool opening_found_no_file(std::uint16_t number) {
  return number < error_number::write_protected;
}

// The system's number for the platform's failure code err. An interrupted
// call has no number: callers retry it and never report it.
std::uint16_t error_number_for(int err, IoDirection direction);
