// The full path name of the running program, one implementation per
// platform.
#pragma once

#include <string>

// The running program's path; argv0 is what the process was started as,
// for platforms that cannot tell it otherwise.
std::string running_program_path(const char* argv0);
