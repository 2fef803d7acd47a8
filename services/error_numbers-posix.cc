/*
 * Turns an errno value into one of the system's numbers in two stages. The codes whose number
 * depends on what the failing call was doing are settled first, by the direction; every other code
 * is looked up in a constant table that knows nothing of directions. A code that neither stage
 * knows becomes the general failure, so a caller gets a number for whatever it passes in. Nothing
 * is kept between calls.
 */
#include "services/error_numbers.h"

#include <cerrno>

namespace {

// One errno value and the number it gives whatever the direction. Several rows may share a number,
// but a second row for the same errno would never be reached, since the search stops at the first
// match.
struct ErrnoRow {
  int err;
  std::uint16_t number;
  // The condition in words, which tells apart the rows that share a number.
  const char* reason;
};

// ENOENT gives 2 here; the record files turn it into 3 when it is a
// directory of the name, not the file itself, that is missing.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, error_number::file_not_found, "no file of that name"},
    {ENOTDIR, error_number::path_not_found, "a part of the name is not a directory"},
    {ENAMETOOLONG, error_number::path_not_found, "the name is longer than the system takes"},
    {ELOOP, error_number::path_not_found, "the name runs through a loop of links"},
    {EMFILE, error_number::too_many_open_files, "the process has no free file handle"},
    {ENFILE, error_number::too_many_open_files, "the system has no free file handle"},
    {EACCES, error_number::access_denied, "the permissions refuse it"},
    {EPERM, error_number::access_denied, "the file's flags or owner refuse it"},
    {EISDIR, error_number::access_denied, "the name is a directory"},
    {EEXIST, error_number::access_denied, "the name exists already"},
    {ENOTEMPTY, error_number::access_denied, "the name is a directory that holds files"},
    {ETXTBSY, error_number::access_denied, "the file is a running program"},
    {EBUSY, error_number::access_denied, "the file is in use by the system"},
    {EXDEV, error_number::not_same_device, "the new name is on another file system"},
    {EROFS, error_number::write_protected, "the file system is mounted read-only"},
    {ENOSPC, error_number::short_write, "the medium is full"},
    {EDQUOT, error_number::short_write, "the user's quota is used up"},
    {EFBIG, error_number::short_write, "the file would grow past its limit"},
    {EBADMSG, error_number::data_error, "the device found the data damaged"},
    {ENODEV, error_number::unit_not_recognised, "the device of the file system is gone"},
    {ENXIO, error_number::unit_not_recognised, "the device is not there"},
#ifdef __linux__
    {EUCLEAN, error_number::data_error, "the file system found its own records damaged"},
    {ENOMEDIUM, error_number::drive_not_ready, "the drive holds no medium"},
    {ECOMM, error_number::general_failure, "the server could not be sent the request"},
    {EREMOTEIO, error_number::general_failure, "the server's device failed"},
#endif
    // The network and cluster file systems' failures: the board's server
    // cannot be reached, or has given this machine up.
    {ENOTCONN, error_number::general_failure, "the file system has lost its server"},
    {ESHUTDOWN, error_number::general_failure, "the file system's connection is shut down"},
    {ETIMEDOUT, error_number::general_failure, "the file system's server did not answer in time"},
    {EHOSTDOWN, error_number::general_failure, "the file system's server is down"},
    {EHOSTUNREACH, error_number::general_failure, "no route to the file system's server"},
    {ENETDOWN, error_number::general_failure, "the network is down"},
    {ENETUNREACH, error_number::general_failure, "the network cannot be reached"},
    {ENETRESET, error_number::general_failure, "the network dropped the connection"},
    {ECONNRESET, error_number::general_failure, "the server dropped the connection"},
    {ECONNABORTED, error_number::general_failure, "the connection to the server was given up"},
    {ECONNREFUSED, error_number::general_failure, "the server refuses connections"},
    {ENOLINK, error_number::general_failure, "the link to the server is gone"},
    {ESTALE, error_number::general_failure, "the server no longer knows the file"},
};

}  // namespace

// The order of the steps matters: the two checks on the direction have to come before the table.
// Pass errno as the failing call left it, before another call can change it.
std::uint16_t error_number_for(int err, IoDirection direction) {
  if (err == EIO) {
    // EIO has no row of its own because one row could not hold both answers: an opening or a read
    // gives 161, a write or a call that moves no data, such as a lock, gives 160.
    bool came_off = direction == IoDirection::read || direction == IoDirection::opening;
    return came_off ? error_number::read_fault : error_number::write_fault;
  }
  // The table also holds EROFS, as 150, so this must run first. With 5, opening_found_no_file
  // answers true; with 150 it would answer false and the opening would count as a device failure.
  if (err == EROFS && direction == IoDirection::opening) return error_number::access_denied;
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.err == err) return row.number;
  }
  // ENOMEM, for one, has no row and ends here as 162.
  return error_number::general_failure;
}
