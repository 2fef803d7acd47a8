/*
 * Defines the run's shared state; tool stays null until run_tool sets it.
 */
#include "tally/run_state.h"

const ToolProfile* tool = nullptr;
StatusRecord status_record;
RecordFile status_file;
RecordFile temp_file;
TallyRequest tally_request;
