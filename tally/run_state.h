// The process-wide state of one run, owned by the run sequence and reached
// from every step.
#pragma once

#include "services/record_file.h"
#include "tally/status_record.h"
#include "tally/tool_profile.h"

extern const ToolProfile* tool;       // the profile of the running tool
extern StatusRecord status_record;    // the record as read at the start
extern RecordFile status_file;        // bound to "Status.Dat"
extern RecordFile temp_file;          // bound to "Status.Tmp"
extern TallyRequest tally_request;
