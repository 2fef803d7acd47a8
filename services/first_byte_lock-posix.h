// The save lock's request on POSIX systems, as every request for it is
// built: a lock of the given type (F_WRLCK for the save's exclusive one,
// F_UNLCK to let go, or the answer of F_OFD_GETLK) on the first byte of
// the lock file.
#pragma once

#include <fcntl.h>

inline struct flock first_byte_request(short type) {
  struct flock first_byte {};
  first_byte.l_type = type;
  first_byte.l_whence = SEEK_SET;
  first_byte.l_start = 0;
  first_byte.l_len = 1;
  return first_byte;
}

// The save's exclusive lock.
inline struct flock first_byte_lock() { return first_byte_request(F_WRLCK); }
