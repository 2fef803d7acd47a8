// The program parameters as a tally request: amounts for report mode, or
// none for prompt mode.
#pragma once

// Fills tally_request from the parameters; shows the usage screen for a
// count of parameters the tool does not take or one that does not convert.
void read_command_line();
