// The one pending I/O error of the process. A failing file or console
// operation stores its number here and returns normally; the caller takes it
// or runs the I/O check, which ends the run with the run-time error report.
#pragma once

#include <cstdint>

// The number of the last failure not yet taken or checked; 0 when none.
extern std::uint16_t pending_io_error;

// Stores number as the pending error, replacing any number already there.
void set_io_error(std::uint16_t number);

// Stores the result of an operation that gives 0 on success or its error
// number: a failure becomes the pending error, a success changes nothing.
void store_io_result(std::uint16_t number);

// Returns the pending number and clears it.
std::uint16_t take_io_error();

// Does nothing while no error is pending; otherwise ends the run with the
// run-time error report naming the pending number and this check's site.
void check_io(std::uint16_t site);
