// A bound on the processor time of a program under test: a run of the
// tools takes milliseconds of it, even behind an emulator, so a run that
// uses seconds spins (a loop that never waits) and would otherwise be
// noticed only by the test's time-out, minutes later.
#pragma once

#include <sys/types.h>

// More processor time than any run of a program under test needs, in
// milliseconds: the process and every process below it that is still
// there, user and system time together.
constexpr long kSpinCpuMs = 10000;

// The processor time that process pid and the live processes below it
// have used so far, in milliseconds.
long tree_cpu_ms(pid_t pid);

// Whether the processes from pid down have used more than kSpinCpuMs: then
// each of them is killed (SIGKILL) and the test fails, naming what.
bool stopped_a_spin(pid_t pid, const char* what);
