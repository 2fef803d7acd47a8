// Finding the running program on a POSIX system that cannot name it
// itself: by the name it was started with, looked up as a shell looks up a
// command.
#pragma once

#include <string>

// The full path of the program that argv0 starts: a name with a slash as
// it stands, from the current directory; a bare name along search_path
// (directories between colons, an empty one the current directory; the
// system's default path when null), the first executable regular file of
// that name. Links are resolved. A name that finds no file comes back as it
// is; no name gives "".
std::string program_path_from_name(const char* argv0, const char* search_path);
