/*
 * Keeps one pending error number, which a later failure overwrites, until take_io_error clears it
 * or check_io hands it to fail_run.
 */
#include "services/io_error.h"

#include "services/run_end.h"

std::uint16_t pending_io_error = 0;

void set_io_error(std::uint16_t number) { pending_io_error = number; }

void store_io_result(std::uint16_t number) {
  if (number != 0) pending_io_error = number;
}

std::uint16_t take_io_error() {
  std::uint16_t number = pending_io_error;
  pending_io_error = 0;
  return number;
}

void check_io(std::uint16_t site) {
  if (pending_io_error != 0) fail_run(pending_io_error, site);
}
