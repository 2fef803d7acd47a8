// The file system on POSIX systems: file descriptors, rename for the
// one-step replacement.
#include "services/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "services/break_test.h"
#include "services/error_numbers.h"
#include "services/smb_mount-posix.h"
#include "services/file_access-posix.h"
#include "services/file_status-posix.h"
#include "services/lock-posix.h"

// A 32-bit system's build must have 64-bit sizes and inode numbers too
// (CMakeLists.txt): with 32-bit ones a listing or fstat fails on a file
// system whose numbers are wider.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_CLOEXEC;
// A file that a lease is held on (on the board's server, one that its NFS
// server has delegated to a client) refuses an opening that does not wait
// (EAGAIN) while the lease is broken, a round trip or so: it is opened
// again after a pause, for a few seconds at most.
constexpr long kLeaseBreakPauseNs = 10L * 1000 * 1000;
constexpr int kLeaseBreakPolls = 500;

int fd_of(FileHandle handle) { return static_cast<int>(handle); }

std::string directory_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// ENOENT means a missing file, or a missing directory on the way to it;
// a directory that cannot be looked at for a failing device or network
// is that failure, not a missing path.
std::uint16_t missing(const std::string& name, IoDirection direction) {
  struct stat st;
  if (stat(directory_of(name).c_str(), &st) != 0) {
    std::uint16_t failure = error_number_for(errno, direction);
    return opening_found_no_file(failure) ? error_number::path_not_found : failure;
  }
  return S_ISDIR(st.st_mode) ? error_number::file_not_found : error_number::path_not_found;
}

std::uint16_t path_failure(int err, const std::string& name, IoDirection direction) {
  return err == ENOENT ? missing(name, direction) : error_number_for(err, direction);
}

// A socket under the name refuses the opening as a missing device does;
// it is no file to open, as a directory is not.
std::uint16_t opening_failure(int err, const std::string& name) {
  struct stat st;
  if (err == ENXIO && stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return error_number::access_denied;
  return path_failure(err, name, IoDirection::opening);
}

// A link with a no-replace rule of its own, then the old name goes: for
// file systems and systems without renameat2's RENAME_NOREPLACE.
int rename_by_link(const char* from, const char* to) {
  if (link(from, to) != 0) return -1;
  if (unlink(from) != 0) {
    int err = errno;
    unlink(to);
    errno = err;
    return -1;
  }
  return 0;
}

int rename_no_replace(const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  int rc = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (rc == 0 || (errno != EINVAL && errno != ENOSYS)) return rc;
#endif
  return rename_by_link(from, to);
}

// Opens the name with flags, waiting out the breaking of a lease on it.
// Returns the descriptor, or -1 with errno set.
int open_waiting_out_lease_breaks(const std::string& name, int flags) {
  for (int lease_breaks = 0;;) {
    int fd = open(name.c_str(), flags);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || ++lease_breaks >= kLeaseBreakPolls) return -1;
    // Until the save holds the lock, the break key ends this wait too.
    break_test();
    timespec pause{0, kLeaseBreakPauseNs};
    nanosleep(&pause, nullptr);
  }
}

// Under the save lock the name stands for the file the last save left. A
// network file system's client may still open, for the name, a file that
// another machine replaced before this run had the lock: its entry for
// the name not yet looked at again, or (NFSv4) a delegation of the old
// file, or an opening of it that another process of the machine still
// holds, that lets it open that without asking the server. Such a file has
// no name left, or its server no longer knows it (ESTALE), or the name was
// missing for the client alone; the file's status is therefore asked of
// its server. Its count of links is not enough: Linux's NFSv4 client has
// answered, for a file that another machine had replaced, with the change
// time of its unlinking and a count of 1. The board directory's status is
// therefore asked afresh, which makes the client look the name up again,
// and then the name's: a file that the name does not stand for is one
// replaced. The name is then opened again, a few times at most. A file
// with no name left even then (a file system that counts no links) is
// taken: the check before the rename still finds a Status.Dat that is not
// the file read.
constexpr int kStaleNameReopenings = 4;

bool stale_name(int err) { return err == ESTALE || err == ENOENT; }

void look_at_board_directory_afresh(const std::string& name) {
  struct stat st;
  int err = 0;
  named_status_from_server(directory_of(name), st, err);
}

bool on_fuse(const struct stat& st) { return smb_mount_of_device(major(st.st_dev), minor(st.st_dev)).fuse; }

// Whether the name, looked up afresh, stands for another file than the
// one opened; err is set where the look fails.
bool name_stands_for_another_file(const std::string& name, const struct stat& opened, int& err) {
  look_at_board_directory_afresh(name);
  struct stat named;
  if (!named_status_from_server(name, named, err)) return false;
  return named.st_dev != opened.st_dev || named.st_ino != opened.st_ino;
}

}  // namespace

// O_NONBLOCK keeps a FIFO or a device from holding the open; anything that
// is not a regular file is refused afterwards. Under the save lock the
// opening asks for O_APPEND as well, which no read meets and which is
// cleared with O_NONBLOCK: Linux's SMB client hands an opening the server
// handle of an earlier opening of the same name with the same flags that
// is still open, which may be one of a Status.Dat that a save has since
// replaced, and reads go to that file. No opening without the lock asks
// for these flags, and no other run opens a file under the lock meanwhile.
std::uint16_t open_existing_file(const std::string& name, FileHandle& handle) {
  const bool locked = save_lock_held();
  const int flags = kOpenFlags | O_NONBLOCK | (locked ? O_APPEND : 0);
  int fd;
  int err = 0;
  struct stat st{};
  for (int reopenings = 0;; ++reopenings) {
    fd = open_waiting_out_lease_breaks(name, flags);
    err = fd < 0 ? errno : 0;
    if (!locked) break;
    // A FUSE client has shown no such file, and there the look at the
    // name would cost each save two round trips.
    bool replaced = fd >= 0 && file_status_from_server(fd, st, err) &&
                    (st.st_nlink == 0 || (!on_fuse(st) && name_stands_for_another_file(name, st, err)));
    if (!(replaced || stale_name(err)) || reopenings == kStaleNameReopenings) break;
    if (fd >= 0) close(fd);
    look_at_board_directory_afresh(name);
  }
  if (fd < 0) return opening_failure(err, name);
  if (err != 0) {
    close(fd);
    return error_number_for(err, IoDirection::opening);
  }
  bool regular = locked ? S_ISREG(st.st_mode) : is_regular_file(fd, err);
  if (!regular) {
    close(fd);
    return err != 0 ? error_number_for(err, IoDirection::opening) : error_number::access_denied;
  }
  // The file's status flags are the opening's, O_NONBLOCK and O_APPEND
  // alone among them: clearing them all needs no look at them first. An
  // append-only file (chattr +a) keeps O_APPEND and refuses that, as it
  // refuses an opening for writing without it: it is no file to replace.
  while (fcntl(fd, F_SETFL, 0) != 0) {
    if (errno == EINTR) continue;
    int refused = errno;
    close(fd);
    return opening_failure(refused, name);
  }
  remember_file_status_of(fd);
  // The server's answer is the file's identity and access under the lock.
  if (locked) remember_file_status(fd, st);
  handle = fd;
  return 0;
}

// A file of that name (a link too: the exclusive making never follows one)
// is removed only where there is one, so the common save spares the file
// server that call. Made with no right for anyone beyond what its access
// will give them (mode_for_new_file): its owner and group must be final
// before its mode and access list may let anyone else in further
// (give_file_access).
std::uint16_t create_new_file(const std::string& name, FileHandle& handle, const FileAccess& access) {
  auto mode = static_cast<mode_t>(mode_for_new_file(access));
  for (bool removed = false;;) {
    int fd = open(name.c_str(), kOpenFlags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd >= 0) {
      handle = fd;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST || removed) return path_failure(errno, name, IoDirection::write);
    if (unlink(name.c_str()) != 0 && errno != ENOENT) return path_failure(errno, name, IoDirection::write);
    removed = true;
  }
}

std::uint16_t read_bytes(FileHandle handle, void* bytes, std::size_t size, std::size_t& done) {
  done = 0;
  while (done < size) {
    ssize_t n = read(fd_of(handle), static_cast<char*>(bytes) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_number_for(errno, IoDirection::read);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::uint16_t write_bytes(FileHandle handle, const void* bytes, std::size_t size,
                          std::size_t& done) {
  done = 0;
  while (done < size) {
    ssize_t n = write(fd_of(handle), static_cast<const char*>(bytes) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_number_for(errno, IoDirection::write);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::uint16_t flush_bytes(FileHandle handle) {
  int rc;
  do {
    rc = fsync(fd_of(handle));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : error_number_for(errno, IoDirection::write);
}

std::uint16_t close_handle(FileHandle handle) {
  forget_file_status_of(fd_of(handle));
  // On Linux the handle is gone even when close is interrupted; a retry
  // could close a handle opened since.
  if (close(fd_of(handle)) != 0 && errno != EINTR) return error_number_for(errno, IoDirection::write);
  return 0;
}

// A rename acts on names alone.
bool new_file_stays_open_through_its_rename() { return true; }

std::uint16_t delete_file(const std::string& name) {
  return unlink(name.c_str()) == 0 ? 0 : path_failure(errno, name, IoDirection::write);
}

std::uint16_t rename_file_never_replacing(const std::string& from, const std::string& to) {
  if (rename_no_replace(from.c_str(), to.c_str()) == 0) return 0;
  return path_failure(errno, from, IoDirection::write);
}

std::uint16_t replace_file_in_one_step(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return 0;
  return path_failure(errno, from, IoDirection::write);
}

// Board directories copied from DOS machines hold upper-case names.
bool find_name_ignoring_case(const std::string& name, std::string& found) {
  std::string dir = directory_of(name);
  std::size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return false;
  bool matched = false;
  while (dirent* entry = readdir(listing)) {
    if (strcasecmp(entry->d_name, base.c_str()) == 0) {
      found = slash == std::string::npos ? entry->d_name
                                         : name.substr(0, slash + 1) + entry->d_name;
      matched = true;
      break;
    }
  }
  closedir(listing);
  return matched;
}

// A board directory its user may change but not list (write and search
// permission without read) cannot be opened to be flushed.
std::uint16_t open_board_directory(FileHandle& directory) {
  directory = kNoFile;
  int fd = open(".", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? 0 : error_number_for(errno, IoDirection::read);
  directory = fd;
  return 0;
}

std::uint16_t flush_board_directory(FileHandle directory) {
  if (directory == kNoFile) return 0;
  int rc;
  do {
    rc = fsync(fd_of(directory));
  } while (rc != 0 && errno == EINTR);
  int err = errno;
  close(fd_of(directory));
  errno = err;
  // Some file systems cannot flush a directory; the rename is then as
  // durable as they make it, and nothing is left to report.
  if (rc != 0 && errno != EINVAL) return error_number_for(errno, IoDirection::write);
  return 0;
}

bool board_directory_is_sticky() {
  struct stat st;
  return stat(".", &st) == 0 && (st.st_mode & S_ISVTX) != 0;
}
