// What the console does about the break key: after every key read and at
// the end of every output, a break that was hit ends the run.
#pragma once

// When the break key was hit: typed-ahead keys dropped, "^C" and a line
// end written, and the run ended with status 255, nothing saved.
void break_test();

// From here on the run goes to its end and the break key is no longer acted
// on: the save has begun, and status 255 must mean that nothing was saved.
// The ending signals (SIGTERM, SIGHUP and their kind) wait likewise.
void stop_break_tests();
