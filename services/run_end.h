// The two ways a run ends: normally with a status, or with the run-time
// error report on standard output and the error number as exit status.
#pragma once

#include <cstdint>
#include <string>

// Registers the console's end-of-run step, run first by both ends below.
void set_end_of_run_step(void (*step)());

// Runs the end-of-run step and exits with status modulo 256. Writes nothing.
[[noreturn]] void end_run(int status);

// Runs the end-of-run step, writes the run-time error report for number and
// site to standard output, and exits with number modulo 256.
[[noreturn]] void fail_run(std::uint16_t number, std::uint16_t site);

// A line for the operator that the next run-time error report gives after
// its report line (CR LF ends it), saying what the failure needs; nullptr
// for none.
void set_report_hint(const char* hint);

// The report line: "Runtime error NNN at 0000:OOOO." with CR LF.
std::string runtime_error_report(std::uint16_t number, std::uint16_t site);
