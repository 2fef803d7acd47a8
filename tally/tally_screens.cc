/*
 * Shows the totals before and after the run's amounts, which are added to status_record in memory
 * only. The amounts stay in tally_request, because save_status adds them again to a freshly read
 * record; the totals on screen can therefore differ from the saved ones when another node has
 * saved in between.
 */
#include "tally/tally_screens.h"

#include <cstdint>

#include "services/colours.h"
#include "services/console.h"
#include "services/io_error.h"
#include "tally/banner.h"
#include "tally/check_sites.h"
#include "tally/run_state.h"

namespace {

constexpr std::int16_t kCountWidth = 4;

bool is_pair() { return tool->counter_kind == CounterKind::pair; }

std::int16_t count_now() { return read_count(status_record, tool->count_field); }

// For a single tool this reads the record's first four bytes, as kbytes_field is 0; totals_line
// then leaves the value out.
std::int32_t kbytes_now() { return read_kbytes(status_record, tool->kbytes_field); }

void end_line() {
  write_line_end();
  check_io(site::tally_line);
}

void blank_lines(int n) {
  for (int i = 0; i < n; ++i) end_line();
}

// A label and its totals on one line; kbytes_unit is "Kbytes" or " Kbytes".
void totals_line(std::uint8_t colour, const char* label, std::int16_t count, std::int32_t kbytes,
                 const char* kbytes_unit) {
  set_text_colour(colour);
  write_text(label);
  write_integer(count, kCountWidth);
  if (is_pair()) {
    write_text(" -- ");
    write_integer(kbytes);
    write_text(kbytes_unit);
  }
  end_line();
}

// A typed number, signed 32-bit.
std::int32_t ask_amount() {
  // The question's own output is checked before the answer is read, so each failure is reported
  // under its own site.
  end_write();
  check_io(site::tally_question);
  std::int32_t answer = read_integer();
  skip_line();
  check_io(site::tally_answer);
  return answer;
}

}  // namespace

void show_report() {
  show_banner();
  // The amounts go in first, so the previous totals are worked out backwards. The casts undo a
  // wrap: 32767 plus 1 is stored as -32768, and taking 1 away gives -32769, which is 32767 again
  // in 16 bits.
  add_amounts(status_record, *tool, tally_request);
  blank_lines(2);
  totals_line(colour::light_cyan, tool->previous_label,
              static_cast<std::int16_t>(count_now() - tally_request.count_add),
              static_cast<std::int32_t>(static_cast<std::uint32_t>(kbytes_now()) -
                                        static_cast<std::uint32_t>(tally_request.kbytes_add)),
              "Kbytes");
  blank_lines(1);
  totals_line(colour::light_blue, tool->report_adjusted_label, count_now(), kbytes_now(), " Kbytes");
  blank_lines(1);
}

void prompt_for_amounts() {
  show_banner();
  blank_lines(2);
  totals_line(colour::light_cyan, tool->present_label, count_now(), kbytes_now(), " Kbytes");
  blank_lines(2);
  set_text_colour(colour::light_green);
  if (is_pair()) {
    write_text("Number of files uploaded to add to the above total:");
    // Cut to 16 bits before it is shown again, so the next question names the number that is
    // really added: 70000 typed appears as 4464.
    tally_request.count_add = low_16_bits(ask_amount());
    write_text("Number of Kbytes those ");
    write_integer(tally_request.count_add);
    write_text(" files totaled to add to the above total:");
    tally_request.kbytes_add = ask_amount();
  } else {
    write_text("Amount to add to the above total:");
    tally_request.count_add = low_16_bits(ask_amount());
  }
  add_amounts(status_record, *tool, tally_request);
  blank_lines(2);
  totals_line(colour::light_blue, tool->prompt_adjusted_label, count_now(), kbytes_now(), " Kbytes");
}
