// The openings of the status file and the lock file as the error table
// takes their failures: a file that is missing or that this user may not
// open shows the not-found screen, a failing device, file system or
// network is reported with its number.
#include "services/error_numbers.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "tests/opening_failure_table.h"

namespace {

const std::vector<OpeningFailure> kOpeningFailures = {
    {ENOENT, "ENOENT", kNotFoundScreen},
    {ENOTDIR, "ENOTDIR", kNotFoundScreen},
    {ENAMETOOLONG, "ENAMETOOLONG", kNotFoundScreen},
    {ELOOP, "ELOOP", kNotFoundScreen},
    {EMFILE, "EMFILE", kNotFoundScreen},
    {ENFILE, "ENFILE", kNotFoundScreen},
    {EACCES, "EACCES", kNotFoundScreen},
    {EPERM, "EPERM", kNotFoundScreen},
    {EISDIR, "EISDIR", kNotFoundScreen},
    {ETXTBSY, "ETXTBSY", kNotFoundScreen},
    {EBUSY, "EBUSY", kNotFoundScreen},
    // A read-only file system refuses writing as a read-only file does.
    {EROFS, "EROFS", kNotFoundScreen},
    {EIO, "EIO", 161},
    {EBADMSG, "EBADMSG", 154},
    {EUCLEAN, "EUCLEAN", 154},
    {ENODEV, "ENODEV", 151},
    {ENXIO, "ENXIO", 151},
    {ENOMEDIUM, "ENOMEDIUM", 152},
    {ENOTCONN, "ENOTCONN", 162},
    {ESHUTDOWN, "ESHUTDOWN", 162},
    {ETIMEDOUT, "ETIMEDOUT", 162},
    {EHOSTDOWN, "EHOSTDOWN", 162},
    {EHOSTUNREACH, "EHOSTUNREACH", 162},
    {ENETDOWN, "ENETDOWN", 162},
    {ENETUNREACH, "ENETUNREACH", 162},
    {ENETRESET, "ENETRESET", 162},
    {ECONNRESET, "ECONNRESET", 162},
    {ECONNABORTED, "ECONNABORTED", 162},
    {ECONNREFUSED, "ECONNREFUSED", 162},
    {ENOLINK, "ENOLINK", 162},
    {ECOMM, "ECOMM", 162},
    {EREMOTEIO, "EREMOTEIO", 162},
    {ESTALE, "ESTALE", 162},
    // Nothing closer in the table: a general failure.
    {ENOMEM, "ENOMEM", 162},
    {EOVERFLOW, "EOVERFLOW", 162},
};

TEST(ErrorTable, EachOpeningFailureShowsTheNotFoundScreenOrIsReportedWithItsNumber) {
  expect_openings_as_listed(kOpeningFailures);
}

// Elsewhere than at an opening a read-only medium is the device's refusal,
// and an I/O error a write fault unless data came off the device.
TEST(ErrorTable, OnlyAnOpeningTakesAReadOnlyMediumForARefusal) {
  EXPECT_EQ(error_number_for(EROFS, IoDirection::write), 150);
  EXPECT_EQ(error_number_for(EROFS, IoDirection::other), 150);
  EXPECT_EQ(error_number_for(EROFS, IoDirection::opening), 5);
  EXPECT_EQ(error_number_for(EIO, IoDirection::write), 160);
  EXPECT_EQ(error_number_for(EIO, IoDirection::read), 161);
}

}  // namespace
