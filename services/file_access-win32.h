// What a file made on Windows is given at its making, from the access of
// the file it is to replace.
#pragma once

#include <windows.h>

#include "services/file_access.h"

// The security attributes to make a new file with (CreateFileW): the
// descriptor of the old file's own access list, which access holds, or
// none where it has no list of its own (the directory's then, as the old
// file had); a handle that no child process inherits. Valid while access
// is.
SECURITY_ATTRIBUTES security_for_new_file(const FileAccess& access);
