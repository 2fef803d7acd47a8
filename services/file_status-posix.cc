// The looks at an open file on POSIX systems. Linux's statx, told not to
// bring the attributes up to date (AT_STATX_DONT_SYNC), answers from what
// the client holds: the type, and the owner and mode of a file just made
// by this client, which only a change by the file's owner or by root
// alters. Under the save lock the file is asked about the other way
// (AT_STATX_FORCE_SYNC): the server's answer, not the client's. A file
// system or system without statx gets fstat instead.
#include "services/file_status-posix.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "services/error_numbers.h"

namespace {

#if defined(__linux__) && defined(STATX_TYPE)
constexpr unsigned int kType = STATX_TYPE;
constexpr unsigned int kMade = STATX_UID | STATX_GID | STATX_MODE;
#else
constexpr unsigned int kType = 0;
constexpr unsigned int kMade = 0;
#endif

// The file last opened by its name, and its status once taken.
struct RememberedFile {
  int fd = -1;
  bool taken = false;
  struct stat status;
};
RememberedFile remembered;

bool known_status(int fd, unsigned int fields, struct stat& st, int& err) {
#if defined(__linux__) && defined(STATX_TYPE)
  struct statx known;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, fields, &known) == 0) {
    st = {};
    st.st_mode = known.stx_mode;
    st.st_uid = known.stx_uid;
    st.st_gid = known.stx_gid;
    return true;
  }
  if (errno != ENOSYS && errno != EINVAL) {
    err = errno;
    return false;
  }
#else
  (void)fields;
#endif
  if (fstat(fd, &st) == 0) return true;
  err = errno;
  return false;
}

// The status of the file of the name, or of fd where the name is empty,
// asked of the file system itself (AT_STATX_FORCE_SYNC): a network file
// system's client asks its server, whatever it holds.
bool status_from_the_server(int fd, const char* name, struct stat& st, int& err) {
#if defined(__linux__) && defined(STATX_TYPE)
  struct statx asked;
  int flags = (name[0] == '\0' ? AT_EMPTY_PATH : 0) | AT_STATX_FORCE_SYNC;
  if (statx(name[0] == '\0' ? fd : AT_FDCWD, name, flags, STATX_BASIC_STATS, &asked) == 0) {
    st = {};
    st.st_dev = makedev(asked.stx_dev_major, asked.stx_dev_minor);
    st.st_ino = static_cast<ino_t>(asked.stx_ino);
    st.st_mode = asked.stx_mode;
    st.st_nlink = static_cast<nlink_t>(asked.stx_nlink);
    st.st_uid = asked.stx_uid;
    st.st_gid = asked.stx_gid;
    st.st_size = static_cast<off_t>(asked.stx_size);
    st.st_ctim.tv_sec = static_cast<time_t>(asked.stx_ctime.tv_sec);
    st.st_ctim.tv_nsec = static_cast<long>(asked.stx_ctime.tv_nsec);
    return true;
  }
  if (errno != ENOSYS && errno != EINVAL) {
    err = errno;
    return false;
  }
#endif
  if ((name[0] == '\0' ? fstat(fd, &st) : stat(name, &st)) == 0) return true;
  err = errno;
  return false;
}

}  // namespace

bool file_status_from_server(int fd, struct stat& st, int& err) {
  return status_from_the_server(fd, "", st, err);
}

bool named_status_from_server(const std::string& name, struct stat& st, int& err) {
  return status_from_the_server(-1, name.c_str(), st, err);
}

void remember_file_status(int fd, const struct stat& st) {
  remembered.fd = fd;
  remembered.status = st;
  remembered.taken = true;
}

std::uint16_t fresh_file_status(int fd, struct stat& st) {
  if (fd == remembered.fd && remembered.taken) {
    st = remembered.status;
    return 0;
  }
  if (fstat(fd, &st) != 0) return error_number_for(errno, IoDirection::read);
  if (fd == remembered.fd) {
    remembered.status = st;
    remembered.taken = true;
  }
  return 0;
}

void remember_file_status_of(int fd) {
  remembered.fd = fd;
  remembered.taken = false;
}

void forget_file_status_of(int fd) {
  if (fd == remembered.fd) remember_file_status_of(-1);
}

bool is_regular_file(int fd, int& err) {
  struct stat st;
  if (!known_status(fd, kType, st, err)) return false;
  err = 0;
  return S_ISREG(st.st_mode);
}

bool status_of_new_file(int fd, struct stat& st, int& err) {
  return known_status(fd, kMade, st, err);
}
