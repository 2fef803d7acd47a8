// The ways the save lock's file is made on POSIX systems, each with the
// status file's access before anyone else may open it: an unnamed file
// linked to its name, else a file of this run's own name linked to it,
// else, on a file system that links no files, the file made by its name.
#include "services/lock_file_making-posix.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "services/error_numbers.h"
#include "services/file_access.h"
#include "services/file_status-posix.h"
#include "services/file_system.h"

namespace {

constexpr mode_t kNewLockMode = 0600;

// The status file's access is read without the save lock, while another
// machine's save may rename its new Status.Dat into place: the client may
// open, or look at, the file that the name stood for a moment before, which
// its server no longer knows (ESTALE; seen over NFSv4, several runs of one
// machine at once). The name is then looked up afresh at the server and
// the access read again, a few times at most. Nothing is locked or made
// yet, so a reading made again changes nothing but the answer.
constexpr int kModelReadings = 4;

std::uint16_t access_of_model(const std::string& access_model, FileAccess& access) {
  for (int readings = 1;; ++readings) {
    errno = 0;
    std::uint16_t failed = access_of_file(access_model, access);
    if (failed == 0 || errno != ESTALE || readings == kModelReadings) return failed;
    access = FileAccess{};
    struct stat st;
    int err = 0;
    named_status_from_server(access_model, st, err);
  }
}

// A directory in which this user may make no file at all refuses
// Status.Tmp as well: the save goes on to that step, which reports it.
bool no_file_can_be_made(int err) { return err == EACCES || err == EPERM || err == EROFS; }

#ifdef O_TMPFILE
// Makes the lock file out of sight until its access is final: an unnamed
// file in the board directory, given the status file's access, then its
// name by a link, which never replaces. A run that fails or is killed
// meanwhile leaves nothing behind. Making::failed with failed 0 where the
// system or the file system has no unnamed files.
Making make_unnamed_lock_file(const std::string& name, const FileAccess& access, std::uint16_t& failed) {
  failed = 0;
  int fd;
  do {
    fd = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, kNewLockMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return no_file_can_be_made(errno) ? Making::refused : Making::failed;
  failed = give_file_access(fd, access);
  if (failed != 0) {
    close(fd);
    return Making::failed;
  }
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int linked = linkat(AT_FDCWD, path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
  int err = errno;
  close(fd);
  // Made or not, the file of that name is opened by its name now. Any
  // other refusal of the link (no /proc to link it by, a file system that
  // links no unnamed file): the named way, which a directory that took the
  // unnamed file takes as well.
  if (linked == 0 || err == EEXIST) return Making::appeared_meanwhile;
  return Making::failed;
}
#endif

// A name for the half-made lock file that no other run has, on this
// machine or any other sharing the board: 128 random bits from the
// system's generator. A process id repeats across machines and process
// namespaces, and a host's name across copied or contained systems.
bool draw_own_name(const std::string& name, std::string& own_name) {
  unsigned char bits[16];
  std::size_t got = 0;
  while (got < sizeof bits) {
    ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    got += static_cast<std::size_t>(n);
  }
  static const char kDigits[] = "0123456789abcdef";
  own_name = name + ".";
  for (unsigned char bit : bits) {
    own_name += kDigits[bit >> 4];
    own_name += kDigits[bit & 15];
  }
  return true;
}

// Makes the lock file out of sight as well, where there are no unnamed
// files: under a name of this run's own, given its access, then linked
// to its name, which never replaces. A run killed meanwhile leaves a stray
// file of its own name, never a lock file that shuts others out. Only a
// name this run made is ever removed: one that is there already is
// someone else's, and another name is drawn.
// Making::failed with failed 0 where the file system links no files, or
// the system gives no random bits.
Making make_linked_lock_file(const std::string& name, const FileAccess& access, std::uint16_t& failed) {
  failed = 0;
  std::string own_name;
  int fd = -1;
  for (int draws = 0; fd < 0; ++draws) {
    if (!draw_own_name(name, own_name)) return Making::failed;
    do {
      fd = open(own_name.c_str(), kLockFileOpenFlags | O_CREAT | O_EXCL, kNewLockMode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) break;
    if (no_file_can_be_made(errno)) return Making::refused;
    // A name that is taken is drawn again; a generator that keeps giving
    // taken names is not to be trusted.
    if (errno != EEXIST || draws >= 3) return Making::failed;
  }
  failed = give_file_access(fd, access);
  close(fd);
  int linked = failed == 0 ? linkat(AT_FDCWD, own_name.c_str(), AT_FDCWD, name.c_str(), 0) : -1;
  int err = errno;
  unlink(own_name.c_str());
  if (failed != 0) return Making::failed;
  // Made or not, the file of that name is opened by its name now.
  if (linked == 0 || err == EEXIST) return Making::appeared_meanwhile;
  return Making::failed;
}

}  // namespace

// Makes the lock file with the access of the status file; fd is the lock
// file when made here by its name, failed the reason when it failed.
Making make_lock_file(const std::string& name, const std::string& access_model, int& fd,
                      std::uint16_t& failed) {
  FileAccess access;
  failed = access_of_model(access_model, access);
  if (failed != 0) return Making::failed;
  // Whoever may replace Status.Dat may take the lock; one who may only
  // read it has no use for the lock file, and with it open could hold a
  // shared lock that keeps every save waiting.
  keep_only_writers(access);
#ifdef O_TMPFILE
  Making unnamed = make_unnamed_lock_file(name, access, failed);
  if (unnamed != Making::failed || failed != 0) return unnamed;
#endif
  Making linked = make_linked_lock_file(name, access, failed);
  if (linked != Making::failed || failed != 0) return linked;
  // The last way, for a file system that links no files: by its name.
  do {
    fd = open(name.c_str(), kLockFileOpenFlags | O_CREAT | O_EXCL, kNewLockMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return Making::appeared_meanwhile;
    if (no_file_can_be_made(errno)) return Making::refused;
    failed = error_number_for(errno, IoDirection::write);
    return Making::failed;
  }
  failed = give_file_access(fd, access);
  if (failed == 0) return Making::made;
  // A lock file that could not be given the status file's access (a file
  // system without access lists) is this user's alone, and would shut
  // every other user's save out for good: it goes again. Until now it has
  // been open to this user only, so no other node can hold a lock on it.
  close(fd);
  fd = -1;
  unlink(name.c_str());
  return Making::failed;
}
