// Loading the status record at the start of a run and replacing
// "Status.Dat" with the updated record at its end.
#pragma once

// Reads the first record of "Status.Dat" into status_record and closes the
// file; shows the not-found screen when it cannot be opened.
void load_status();

// Under the board directory's lock: reads the record again, adds this run's
// amounts to the counters as they are now, writes it to "Status.Tmp",
// flushes it and renames it over "Status.Dat" in one step.
void save_status();
