// Who may open a file and how, as a file that takes another's place must
// keep it: on POSIX systems the owner, the group, the permission bits and
// the access list, on Windows the attributes and the access list. Read
// from the old file, narrowed for the lock file, given to the new file.
// Each platform has its own implementation.
#pragma once

#include <cstdint>
#include <string>

#include "services/file_handle.h"

// Filled and used by the platform; opaque above it.
struct FileAccess {
  bool known = false;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::string access_list;  // an access control list, where the file has one
};

// Who may open the file of that open handle, and how. A list that cannot
// be read is a failure, never an empty list: the new file would shut its
// users out.
std::uint16_t read_file_access(FileHandle handle, FileAccess& access);

// Gives an open file the access another had: its permission bits and
// access list, its owner where the process may set it, else its group.
// Where the owner or the group cannot be kept, the access list is widened
// so that everyone who could open the old file (access) can open this one
// as before, and nobody else; the permission bits come last. 5 where the
// file would need a list that its file system cannot keep: a save then
// would shut someone out.
std::uint16_t give_file_access(FileHandle handle, const FileAccess& access);

// The access of a file for those who may write the one whose access it
// was: every reading right without a writing right beside it goes, in the
// permission bits and in the access list's entries.
void keep_only_writers(FileAccess& access);

// The access of the existing file of that name, which a new lock file gets.
std::uint16_t access_of_file(const std::string& name, FileAccess& access);
