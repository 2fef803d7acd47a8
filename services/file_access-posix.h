// What a file made on POSIX systems is given at its making, from the
// access of the file it is to replace.
#pragma once

#include <cstdint>

#include "services/file_access.h"

// The permission bits to make the new file with, before its owner, group
// and access list are final: nobody but the saver gets more than the old
// file's access will give them on the new one, whoever the new file's
// group turns out to be. The owner's class gets the old owner's rights
// with reading and writing; the group's and everyone else's the rights
// that the old file gave its owner, its group and everyone else alike
// (the old owner may be one of the others until the owner is given).
// Where the old file has an access list, its group bits are a mask, not
// anyone's rights: the saver's alone then. Where these bits are all the
// new file needs, and its owner and group are the old ones already,
// give_file_access changes nothing.
std::uint32_t mode_for_new_file(const FileAccess& access);
