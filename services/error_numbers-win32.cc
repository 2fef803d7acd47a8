// The table from the Windows system error codes (GetLastError) to the
// system's numbers. Most of the codes below 32 are DOS's own numbers and
// keep them; the rest are the conditions that Windows reports in its own
// words.
#include "services/error_numbers.h"

#include <windows.h>

namespace {

// Newer than the headers of the cross compiler.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// One Windows code and the number it gives whatever the direction. A code whose number depends on
// the direction needs a check in error_number_for ahead of the search, since a row can hold only
// one answer.
struct ErrorRow {
  // Unsigned like the result of GetLastError, so the search compares it with the converted code
  // without mixing signs.
  DWORD code;
  // What the caller gets back. Numbers from 150 up make an opening count as a device or network
  // failure, lower ones as no file found (opening_found_no_file), so the choice decides more than
  // the wording of a report.
  std::uint16_t number;
  // The condition in words, which tells apart the rows that share a number.
  const char* reason;
};

// Codes 2 to 5 and 17 keep their value, while 19 to 31 come out 131 higher: ERROR_WRITE_PROTECT,
// 19, gives 150, ERROR_CRC, 23, gives 154 and ERROR_GEN_FAILURE, 31, gives 162. The other rows are
// placed by meaning. A share missing on its server (ERROR_BAD_NET_NAME) gives 3 and counts as no
// file found at an opening, but a server that cannot be found (ERROR_BAD_NETPATH) gives 162 and is
// reported. The order of the rows does not matter as long as no code appears twice; of two rows
// with one code the first would win.
constexpr ErrorRow kErrorTable[] = {
    {ERROR_FILE_NOT_FOUND, error_number::file_not_found, "no file of that name"},
    {ERROR_PATH_NOT_FOUND, error_number::path_not_found, "a directory on the way to the file is missing"},
    {ERROR_INVALID_NAME, error_number::path_not_found, "the name holds characters no file name may hold"},
    {ERROR_BAD_PATHNAME, error_number::path_not_found, "the name is not a path the system takes"},
    {ERROR_FILENAME_EXCED_RANGE, error_number::path_not_found, "the name is longer than the system takes"},
    {ERROR_DIRECTORY, error_number::path_not_found, "a part of the name is not a directory"},
    {ERROR_BAD_NET_NAME, error_number::path_not_found, "the network share is not there"},
    {ERROR_TOO_MANY_OPEN_FILES, error_number::too_many_open_files, "the process has no free file handle"},
    {ERROR_ACCESS_DENIED, error_number::access_denied, "the permissions refuse it, or the file is read-only or a directory"},
    {ERROR_NETWORK_ACCESS_DENIED, error_number::access_denied, "the network share refuses it"},
    {ERROR_SHARING_VIOLATION, error_number::access_denied, "another program has the file open and does not share it so"},
    {ERROR_LOCK_VIOLATION, error_number::access_denied, "another program has locked a part of the file"},
    {ERROR_FILE_EXISTS, error_number::access_denied, "the name exists already"},
    {ERROR_ALREADY_EXISTS, error_number::access_denied, "the name exists already"},
    {ERROR_CURRENT_DIRECTORY, error_number::access_denied, "the name is a directory in use"},
    {ERROR_DIR_NOT_EMPTY, error_number::access_denied, "the name is a directory that holds files"},
    {ERROR_DELETE_PENDING, error_number::access_denied, "the file is being deleted"},
    {ERROR_USER_MAPPED_FILE, error_number::access_denied, "another program has the file mapped into memory"},
    {ERROR_UNABLE_TO_REMOVE_REPLACED, error_number::access_denied, "the old file is in use and cannot make way"},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT, error_number::access_denied, "the new file could not take the old one's name"},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, error_number::access_denied, "the new file could not take the old one's name"},
    {ERROR_INVALID_HANDLE, error_number::file_not_open, "the handle is no open file"},
    {ERROR_NOT_SAME_DEVICE, error_number::not_same_device, "the new name is on another drive"},
    {ERROR_WRITE_PROTECT, error_number::write_protected, "the medium is write-protected"},
    {ERROR_BAD_UNIT, 151, "the unit is not recognised"},
    {ERROR_NOT_READY, 152, "the drive is not ready"},
    {ERROR_NO_MEDIA_IN_DRIVE, 152, "the drive holds no medium"},
    {ERROR_DEVICE_NOT_CONNECTED, 152, "the device is not connected"},
    {ERROR_BAD_COMMAND, 153, "the device does not know the command"},
    {ERROR_CRC, error_number::data_error, "the device found the data damaged"},
    {ERROR_BAD_LENGTH, 155, "the request had a bad length"},
    {ERROR_SEEK, 156, "the drive could not find the place on the medium"},
    {ERROR_NOT_DOS_DISK, 157, "the medium's type is not recognised"},
    {ERROR_UNRECOGNIZED_MEDIA, 157, "the medium's type is not recognised"},
    {ERROR_SECTOR_NOT_FOUND, 158, "the drive could not find the sector"},
    {ERROR_OUT_OF_PAPER, 159, "the printer is out of paper"},
    {ERROR_WRITE_FAULT, error_number::write_fault, "the device could not write"},
    {ERROR_READ_FAULT, error_number::read_fault, "the device could not read"},
    {ERROR_GEN_FAILURE, error_number::general_failure, "the device failed"},
    {ERROR_DEV_NOT_EXIST, error_number::unit_not_recognised, "the network resource or device is no longer there"},
    // The network's failures: the share's server cannot be reached, or has
    // given this machine up.
    {ERROR_BAD_NETPATH, error_number::general_failure, "the share's server cannot be found"},
    {ERROR_NETNAME_DELETED, error_number::general_failure, "the share's server dropped the connection"},
    {ERROR_UNEXP_NET_ERR, error_number::general_failure, "the network failed"},
    {ERROR_NETWORK_UNREACHABLE, error_number::general_failure, "the network cannot be reached"},
    {ERROR_HOST_UNREACHABLE, error_number::general_failure, "no route to the share's server"},
    {ERROR_SEM_TIMEOUT, error_number::general_failure, "the share's server did not answer in time"},
    {ERROR_NETWORK_BUSY, error_number::general_failure, "the network is busy"},
    {ERROR_BAD_NET_RESP, error_number::general_failure, "the share's server gave a bad answer"},
    {ERROR_REM_NOT_LIST, error_number::general_failure, "the share's server is not there any more"},
    {ERROR_NET_WRITE_FAULT, error_number::general_failure, "the network could not carry the request"},
    {ERROR_VC_DISCONNECTED, error_number::general_failure, "the session with the share's server ended"},
    {ERROR_CONNECTION_ABORTED, error_number::general_failure, "the connection to the server was given up"},
    {ERROR_CONNECTION_REFUSED, error_number::general_failure, "the server refuses connections"},
    {ERROR_NO_NET_OR_BAD_PATH, error_number::general_failure, "no network, or the share cannot be reached"},
    {ERROR_HANDLE_DISK_FULL, error_number::short_write, "the medium is full"},
    {ERROR_DISK_FULL, error_number::short_write, "the medium is full"},
    {kErrorDiskQuotaExceeded, error_number::short_write, "the user's quota is used up"},
    {ERROR_FILE_TOO_LARGE, error_number::short_write, "the file would grow past its limit"},
};

}  // namespace

// Takes the code as an int so that both platforms share one declaration; a caller converts the
// DWORD from GetLastError, as the tests do. The two checks on the direction come before the
// search, which does not look at it.
std::uint16_t error_number_for(int err, IoDirection direction) {
  // Back to the type of the Windows constants. The conversion keeps the 32 bits, so a code with
  // the top bit set, negative as an int, still compares equal to its constant.
  auto code = static_cast<DWORD>(err);
  // The device's own failure, without saying which way the data went.
  if (code == ERROR_IO_DEVICE) {
    // An opening counts as a read here, so ERROR_IO_DEVICE gives 161 for it and 160 for a write or
    // a call that moves no data. ERROR_READ_FAULT and ERROR_WRITE_FAULT name the direction
    // themselves and are plain rows in the table.
    bool came_off = direction == IoDirection::read || direction == IoDirection::opening;
    return came_off ? error_number::read_fault : error_number::write_fault;
  }
  // Has to stand before the search, whose row for this code answers 150. At an opening 5 makes the
  // file count as one this user may not open; a later write to the same medium still gives 150.
  if (code == ERROR_WRITE_PROTECT && direction == IoDirection::opening) return error_number::access_denied;
  // A linear search over a few dozen rows, run only once a call has failed, so the table needs no
  // sorting.
  for (const ErrorRow& row : kErrorTable) {
    if (row.code == code) return row.number;
  }
  // A code without a row, such as ERROR_NOT_ENOUGH_MEMORY, gives 162. At an opening that is
  // reported and not taken for a missing file.
  return error_number::general_failure;
}
