/*
 * Turns the parameters into tally_request, taking two amounts for a pair tool and one for others.
 * Bad input goes to show_usage, which ends the run, so the code after those calls counts on good
 * values.
 */
#include "tally/command_line.h"

#include <cstdint>

#include "services/int_text.h"
#include "services/params.h"
#include "tally/info_screens.h"
#include "tally/run_state.h"

namespace {

// The amount as it converts, signed 32-bit.
std::int32_t amount_parameter(std::uint16_t n) {
  IntConversion conversion = text_to_int(param_str(n));
  if (conversion.result_code != 0) show_usage();
  return conversion.value;
}

}  // namespace

void read_command_line() {
  std::uint16_t wanted = tool->counter_kind == CounterKind::pair ? 2 : 1;
  std::uint16_t given = param_count();
  tally_request.from_command_line = false;
  if (given == 0) return;
  if (given != wanted) show_usage();
  tally_request.count_add = low_16_bits(amount_parameter(1));
  // A tool with one counter leaves kbytes_add as it was.
  if (wanted == 2) tally_request.kbytes_add = amount_parameter(2);
  tally_request.from_command_line = true;
}
