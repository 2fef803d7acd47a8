#include "tally/run_state.h"

const ToolProfile* tool = nullptr;
StatusRecord status_record;
RecordFile status_file;
RecordFile temp_file;
TallyRequest tally_request;

std::int16_t low_16_bits(std::int32_t amount) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(amount));
}

void add_amounts(StatusRecord& record, const ToolProfile& profile, const TallyRequest& request) {
  // The sums are taken unsigned so that they wrap instead of overflowing.
  auto count = static_cast<std::uint16_t>(read_count(record, profile.count_field));
  count = static_cast<std::uint16_t>(count + static_cast<std::uint16_t>(request.count_add));
  write_count(record, profile.count_field, static_cast<std::int16_t>(count));
  if (profile.counter_kind != CounterKind::pair) return;
  auto kbytes = static_cast<std::uint32_t>(read_kbytes(record, profile.kbytes_field));
  kbytes += static_cast<std::uint32_t>(request.kbytes_add);
  write_kbytes(record, profile.kbytes_field, static_cast<std::int32_t>(kbytes));
}
