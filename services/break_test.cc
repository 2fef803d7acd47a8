/*
 * Turns a raised break flag into the end of the run with status 255, until stop_break_tests
 * switches the test off for the rest of the run.
 */
#include "services/break_test.h"

#include <string_view>

#include "services/run_end.h"
#include "services/screen_writer.h"
#include "services/signal_handlers.h"
#include "services/terminal.h"

namespace {

bool break_tests_stopped = false;

}  // namespace

void break_test() {
  if (!break_pending || break_tests_stopped) return;
  clear_break();
  discard_typeahead();
  for (char ch : std::string_view("^C\r\n")) screen_put(static_cast<unsigned char>(ch), text_attribute);
  end_run(255);
}

void stop_break_tests() {
  break_tests_stopped = true;
  defer_ending_signals();
}
