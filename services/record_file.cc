#include "services/record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "services/error_numbers.h"
#include "services/io_error.h"

namespace {

constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0600;

void fail_with_errno(int err, IoDirection direction) {
  set_io_error(error_number_for(err, direction));
}

std::string directory_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// ENOENT means a missing file, or a missing directory on the way to it.
void fail_missing(const std::string& name) {
  struct stat st;
  if (stat(directory_of(name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    set_io_error(error_number::path_not_found);
  } else {
    set_io_error(error_number::file_not_found);
  }
}

void fail_path_errno(int err, const std::string& name, IoDirection direction) {
  if (err == ENOENT) {
    fail_missing(name);
  } else {
    fail_with_errno(err, direction);
  }
}

// Board directories copied from DOS machines hold upper-case names, so a
// name that matches except for letter case stands in for a missing one.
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

// O_NONBLOCK keeps a FIFO or a device from holding the open; anything that
// is not a regular file is refused afterwards.
int open_existing(const std::string& name, int& err) {
  int fd;
  do {
    fd = open(name.c_str(), kOpenFlags | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    err = EACCES;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  err = 0;
  return fd;
}

bool check_named(RecordFile& file) {
  if (file.state == FileState::unnamed) {
    set_io_error(error_number::file_not_named);
    return false;
  }
  return true;
}

bool check_open(const RecordFile& file) {
  if (file.state != FileState::open) {
    set_io_error(error_number::file_not_open);
    return false;
  }
  return true;
}

void close_if_open(RecordFile& file) {
  if (file.state == FileState::open) close_file(file);
}

void become_open(RecordFile& file, int fd, std::uint16_t record_size) {
  file.handle = fd;
  file.state = FileState::open;
  file.record_size = record_size;
}

// Moves one record with move(offset) until it is all moved or the file
// gives no more; returns the bytes moved, or -1 after storing a failure.
template <typename Move>
long transfer_record(const RecordFile& file, IoDirection direction, Move move) {
  std::size_t done = 0;
  while (done < file.record_size) {
    ssize_t n = move(done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail_with_errno(errno, direction);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

std::string cut_name(std::string_view name) {
  return std::string(name.substr(0, kMaxFileName));
}

}  // namespace

void bind_file(RecordFile& file, std::string_view name) {
  file.name = cut_name(name);
  file.state = FileState::closed;
  file.handle = -1;
}

void open_record_file(RecordFile& file, std::uint16_t record_size) {
  if (!check_named(file)) return;
  close_if_open(file);
  int err = 0;
  int fd = open_existing(file.name, err);
  std::string other_case;
  if (fd < 0 && err == ENOENT && find_name_ignoring_case(file.name, other_case)) {
    fd = open_existing(other_case, err);
    if (fd >= 0) file.name = cut_name(other_case);
  }
  if (fd < 0) {
    fail_path_errno(err, file.name, IoDirection::read);
    return;
  }
  become_open(file, fd, record_size);
}

void create_record_file(RecordFile& file, std::uint16_t record_size) {
  if (!check_named(file)) return;
  close_if_open(file);
  if (unlink(file.name.c_str()) != 0 && errno != ENOENT) {
    fail_path_errno(errno, file.name, IoDirection::write);
    return;
  }
  int fd;
  do {
    fd = open(file.name.c_str(), kOpenFlags | O_CREAT | O_EXCL | O_NOFOLLOW, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail_path_errno(errno, file.name, IoDirection::write);
    return;
  }
  become_open(file, fd, record_size);
}

void read_record(RecordFile& file, void* buffer) {
  if (!check_open(file)) return;
  auto* bytes = static_cast<unsigned char*>(buffer);
  long done = transfer_record(file, IoDirection::read, [&](std::size_t at) {
    return read(file.handle, bytes + at, file.record_size - at);
  });
  if (done >= 0 && done < file.record_size) set_io_error(error_number::short_read);
}

void write_record(RecordFile& file, const void* buffer) {
  if (!check_open(file)) return;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  long done = transfer_record(file, IoDirection::write, [&](std::size_t at) {
    return write(file.handle, bytes + at, file.record_size - at);
  });
  if (done >= 0 && done < file.record_size) set_io_error(error_number::short_write);
}

void flush_file(RecordFile& file) {
  if (!check_open(file)) return;
  int rc;
  do {
    rc = fsync(file.handle);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) fail_with_errno(errno, IoDirection::write);
}

void close_file(RecordFile& file) {
  if (!check_open(file)) return;
  int rc = close(file.handle);
  file.handle = -1;
  file.state = FileState::closed;
  // On Linux the handle is gone even when close is interrupted; a retry
  // could close a handle opened since.
  if (rc != 0 && errno != EINTR) fail_with_errno(errno, IoDirection::write);
}

void erase_file(RecordFile& file) {
  if (unlink(file.name.c_str()) != 0) fail_path_errno(errno, file.name, IoDirection::write);
}

void rename_file(RecordFile& file, std::string_view new_name) {
  std::string target = cut_name(new_name);
  int rc = renameat2(AT_FDCWD, file.name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without the no-replace rename: a hard link fails on an
    // existing name just the same, then the old name goes.
    rc = link(file.name.c_str(), target.c_str());
    if (rc == 0 && unlink(file.name.c_str()) != 0) {
      int err = errno;
      unlink(target.c_str());
      errno = err;
      rc = -1;
    }
  }
  if (rc != 0) {
    fail_path_errno(errno, file.name, IoDirection::write);
    return;
  }
  file.name = target;
}

void replace_file(RecordFile& file, std::string_view target) {
  std::string new_name = cut_name(target);
  if (rename(file.name.c_str(), new_name.c_str()) != 0) {
    fail_path_errno(errno, file.name, IoDirection::write);
    return;
  }
  file.name = new_name;
}

FileOwnership file_ownership(const RecordFile& file) {
  FileOwnership ownership;
  struct stat st;
  if (!check_open(file)) return ownership;
  if (fstat(file.handle, &st) != 0) {
    fail_with_errno(errno, IoDirection::read);
    return ownership;
  }
  ownership.mode = st.st_mode & 07777;
  ownership.owner = st.st_uid;
  ownership.group = st.st_gid;
  return ownership;
}

void give_ownership(RecordFile& file, const FileOwnership& ownership) {
  if (!check_open(file)) return;
  // Only a privileged process may give a file away; an ordinary user's copy
  // stays theirs, which is what that user could have made by hand.
  if (fchown(file.handle, ownership.owner, ownership.group) != 0 && errno != EPERM) {
    fail_with_errno(errno, IoDirection::write);
    return;
  }
  if (fchmod(file.handle, ownership.mode) != 0) fail_with_errno(errno, IoDirection::write);
}
