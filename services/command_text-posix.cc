// The command text on POSIX systems: the arguments as the shell split them,
// joined with single blanks.
#include "services/command_text.h"

#include "services/params.h"

std::string process_command_text(int argc, char** argv) { return joined_arguments(argc, argv); }
