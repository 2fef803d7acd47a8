// The manual on POSIX systems: the manual page, installed with the tools.
#include "services/manual.h"

const char kManualPointer[] = "man vell-tally";
