// How the save lock's file is made on POSIX systems where it is missing:
// out of sight until it has the status file's access, so that no run ever
// finds a lock file that shuts another user out.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>

// How the lock file is opened, found or made: for writing alone, which an
// exclusive lock needs; never through a symbolic link, and never waiting
// for what the name stands for. Linux's SMB client hands a new opening
// for reading the server handle of another opening of the same file, so
// that every run on the machine would hold the lock through one handle,
// the server's owner of an SMB lock; an opening for writing alone gets a
// handle of its own.
constexpr int kLockFileOpenFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// What came of making the lock file.
enum class Making { made, appeared_meanwhile, refused, failed };

// Makes the lock file with the access of the status file; fd is the lock
// file when made here by its name, failed the reason when it failed.
// appeared_meanwhile: the file of that name is there now (made here or by
// another run), to be opened by its name; refused: this user may make no
// file in the directory.
Making make_lock_file(const std::string& name, const std::string& access_model, int& fd, std::uint16_t& failed);
