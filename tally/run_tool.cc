/*
 * Takes one tool from its arguments to exit status 0. The profile is set before any step that
 * reads it, the record is loaded before amounts are added, and the save follows the screens.
 */
#include "tally/run_tool.h"

#include "services/command_text.h"
#include "services/console.h"
#include "services/params.h"
#include "services/run_end.h"
#include "tally/command_line.h"
#include "tally/run_state.h"
#include "tally/status_file.h"
#include "tally/tally_screens.h"

void run_tool(const ToolProfile& profile, int argc, char** argv) {
  set_program_parameters(argc > 0 ? argv[0] : nullptr, process_command_text(argc, argv));
  tool = &profile;
  start_console();
  load_status();
  read_command_line();
  if (tally_request.from_command_line) {
    show_report();
  } else {
    prompt_for_amounts();
  }
  save_status();
  end_run(0);
}
