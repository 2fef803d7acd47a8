// What the POSIX file system's calls share with the file access beside
// them.
#pragma once

#include <sys/stat.h>

// The status that the opening of fd by its name saw, while fd is the file
// last opened so and still open: on a shared board each look is a round
// trip to the file server, and the look at its access needs no second one.
// false for any other descriptor.
bool status_seen_at_opening(int fd, struct stat& status);
