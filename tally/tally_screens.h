// The screens of a run that gets as far as the counters. Both add the
// amounts to the counters of status_record and show the totals.
#pragma once

// Report mode: the previous and the adjusted totals.
void show_report();

// Prompt mode: the present totals, the questions, the adjusted totals.
void prompt_for_amounts();
