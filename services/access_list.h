// Who may open a file and how, beyond its owner and group: the permission
// bits and the access control list, as a new status file takes them over
// from the old one. One implementation per platform.
#pragma once

#include <cstdint>
#include <string>

#include "services/file_system.h"

// The open file's access list as the platform stores it; empty when the
// file has none of its own. A list that cannot be read is a failure, never
// an empty list: the new file would shut its users out.
std::uint16_t read_access_list(FileHandle handle, std::string& list);

// Gives the open file, whose owner and group are final (now tells them),
// the access list and permission bits that let everyone who could open the
// old file (access) open it as before, and nobody else; the permission bits
// come last. 5 where the file would need a list that its file system cannot
// keep: a save then would shut someone out.
std::uint16_t give_access_list(FileHandle handle, const FileAccess& access, const FileAccess& now);

// The access of a file for those who may write the one whose access it
// was: every reading right without a writing right beside it goes, in the
// permission bits and in the access list's entries.
void keep_only_writers(FileAccess& access);
