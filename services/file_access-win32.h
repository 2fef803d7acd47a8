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

// Whether a file's access list, with the control flags of its descriptor,
// is one of its own that a new file is to be given: protected from the
// directory's entries, or with entries not inherited from it (a null list
// too, which lets everyone do anything). A list of inherited entries alone
// is what a new file in the same directory has already.
bool list_is_the_files_own(SECURITY_DESCRIPTOR_CONTROL control, PACL list);

// The same for a file's security descriptor as the system reads it.
bool descriptor_is_the_files_own(PSECURITY_DESCRIPTOR descriptor);
