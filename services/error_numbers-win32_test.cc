// The openings of the status file and the lock file as the error table
// takes the Windows failures: a file that is missing or that this user may
// not open shows the not-found screen, a failing device or network is
// reported with its number.
#include "services/error_numbers.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/opening_failure_table.h"

namespace {

const std::vector<OpeningFailure> kOpeningFailures = {
    {static_cast<int>(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND", kNotFoundScreen},
    {static_cast<int>(ERROR_PATH_NOT_FOUND), "ERROR_PATH_NOT_FOUND", kNotFoundScreen},
    {static_cast<int>(ERROR_INVALID_NAME), "ERROR_INVALID_NAME", kNotFoundScreen},
    {static_cast<int>(ERROR_BAD_NET_NAME), "ERROR_BAD_NET_NAME", kNotFoundScreen},
    {static_cast<int>(ERROR_TOO_MANY_OPEN_FILES), "ERROR_TOO_MANY_OPEN_FILES", kNotFoundScreen},
    {static_cast<int>(ERROR_ACCESS_DENIED), "ERROR_ACCESS_DENIED", kNotFoundScreen},
    {static_cast<int>(ERROR_NETWORK_ACCESS_DENIED), "ERROR_NETWORK_ACCESS_DENIED", kNotFoundScreen},
    {static_cast<int>(ERROR_SHARING_VIOLATION), "ERROR_SHARING_VIOLATION", kNotFoundScreen},
    {static_cast<int>(ERROR_DELETE_PENDING), "ERROR_DELETE_PENDING", kNotFoundScreen},
    // A write-protected medium refuses writing as a read-only file does.
    {static_cast<int>(ERROR_WRITE_PROTECT), "ERROR_WRITE_PROTECT", kNotFoundScreen},
    {static_cast<int>(ERROR_IO_DEVICE), "ERROR_IO_DEVICE", 161},
    {static_cast<int>(ERROR_CRC), "ERROR_CRC", 154},
    {static_cast<int>(ERROR_BAD_UNIT), "ERROR_BAD_UNIT", 151},
    {static_cast<int>(ERROR_DEV_NOT_EXIST), "ERROR_DEV_NOT_EXIST", 151},
    {static_cast<int>(ERROR_NOT_READY), "ERROR_NOT_READY", 152},
    {static_cast<int>(ERROR_DEVICE_NOT_CONNECTED), "ERROR_DEVICE_NOT_CONNECTED", 152},
    {static_cast<int>(ERROR_GEN_FAILURE), "ERROR_GEN_FAILURE", 162},
    {static_cast<int>(ERROR_BAD_NETPATH), "ERROR_BAD_NETPATH", 162},
    {static_cast<int>(ERROR_NETNAME_DELETED), "ERROR_NETNAME_DELETED", 162},
    {static_cast<int>(ERROR_UNEXP_NET_ERR), "ERROR_UNEXP_NET_ERR", 162},
    {static_cast<int>(ERROR_NETWORK_UNREACHABLE), "ERROR_NETWORK_UNREACHABLE", 162},
    {static_cast<int>(ERROR_HOST_UNREACHABLE), "ERROR_HOST_UNREACHABLE", 162},
    {static_cast<int>(ERROR_SEM_TIMEOUT), "ERROR_SEM_TIMEOUT", 162},
    {static_cast<int>(ERROR_NETWORK_BUSY), "ERROR_NETWORK_BUSY", 162},
    {static_cast<int>(ERROR_BAD_NET_RESP), "ERROR_BAD_NET_RESP", 162},
    {static_cast<int>(ERROR_REM_NOT_LIST), "ERROR_REM_NOT_LIST", 162},
    {static_cast<int>(ERROR_NET_WRITE_FAULT), "ERROR_NET_WRITE_FAULT", 162},
    {static_cast<int>(ERROR_VC_DISCONNECTED), "ERROR_VC_DISCONNECTED", 162},
    {static_cast<int>(ERROR_CONNECTION_ABORTED), "ERROR_CONNECTION_ABORTED", 162},
    {static_cast<int>(ERROR_CONNECTION_REFUSED), "ERROR_CONNECTION_REFUSED", 162},
    {static_cast<int>(ERROR_NO_NET_OR_BAD_PATH), "ERROR_NO_NET_OR_BAD_PATH", 162},
    // Nothing closer in the table: a general failure.
    {static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), "ERROR_NOT_ENOUGH_MEMORY", 162},
};

TEST(ErrorTable, EachOpeningFailureShowsTheNotFoundScreenOrIsReportedWithItsNumber) {
  expect_openings_as_listed(kOpeningFailures);
}

// Elsewhere than at an opening a write-protected medium is the device's
// refusal, and a device's I/O error a write fault unless data came off it.
TEST(ErrorTable, OnlyAnOpeningTakesAWriteProtectedMediumForARefusal) {
  EXPECT_EQ(error_number_for(ERROR_WRITE_PROTECT, IoDirection::write), 150);
  EXPECT_EQ(error_number_for(ERROR_WRITE_PROTECT, IoDirection::opening), 5);
  EXPECT_EQ(error_number_for(ERROR_IO_DEVICE, IoDirection::write), 160);
  EXPECT_EQ(error_number_for(ERROR_IO_DEVICE, IoDirection::read), 161);
}

}  // namespace
