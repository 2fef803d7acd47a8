// The process-wide state of one run, owned by the run sequence and reached
// from every step.
#pragma once

#include <cstdint>

#include "services/record_file.h"
#include "tally/status_record.h"
#include "tally/tool_profile.h"

// The amounts to add, and where they came from.
struct TallyRequest {
  std::int16_t count_add = 0;
  std::int32_t kbytes_add = 0;  // pair tools only; all 32 bits, as the counter
  bool from_command_line = false;
};

extern const ToolProfile* tool;       // the profile of the running tool
extern StatusRecord status_record;    // the record as read at the start
extern RecordFile status_file;        // bound to "Status.Dat"
extern RecordFile temp_file;          // bound to "Status.Tmp"
extern TallyRequest tally_request;

// The low 16 bits of an amount, as a day counter takes it; a Kbytes
// counter takes all 32.
std::int16_t low_16_bits(std::int32_t amount);

// Adds the request's amounts to the tool's counters in record, each wrapping
// at its width.
void add_amounts(StatusRecord& record, const ToolProfile& profile, const TallyRequest& request);
