// The run sequence that every tool executes from its entry point to its exit.
#pragma once

#include "tally/tool_profile.h"

// Runs the tool of this profile with the process's arguments; the process
// ends inside.
[[noreturn]] void run_tool(const ToolProfile& profile, int argc, char** argv);
