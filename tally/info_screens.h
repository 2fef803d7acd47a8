// The two screens that end a run early, each with exit status 0.
#pragma once

// "Status.Dat" could not be opened: where to run the tool.
[[noreturn]] void show_not_found();

// The command line does not fit the tool: what it takes.
[[noreturn]] void show_usage();
