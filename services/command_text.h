// The command text after the program's name, as the process was started
// with it, one implementation per platform: where the system passes the
// arguments one by one, they are joined again; where it passes one command
// line, its text after the program's name, untouched.
#pragma once

#include <string>

// The command text of this process, whose C run-time arguments are argv.
std::string process_command_text(int argc, char** argv);
