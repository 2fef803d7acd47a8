// Where a user finds the tools' manual on this platform, as the banner
// names it; one definition per platform.
#pragma once

// A short pointer to the manual: a command to type, or a file to read.
extern const char kManualPointer[];
