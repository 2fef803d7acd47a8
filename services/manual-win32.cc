// The manual on Windows: the plain text beside the tools in their zip.
#include "services/manual.h"

const char kManualPointer[] = "vell-tally.txt";
