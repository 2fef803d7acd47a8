// A file's identity on POSIX systems: device and inode number, with its
// size and its status change time. The identity of the file last opened
// by its name is looked at once, and its access read from the same look.
#include "services/file_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "services/error_numbers.h"
#include "services/file_status-posix.h"

namespace {

FileIdentity identity_of(const struct stat& st) {
  FileIdentity identity;
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.number = static_cast<std::uint64_t>(st.st_ino);
  identity.size = static_cast<std::uint64_t>(st.st_size);
  identity.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  identity.changed_fraction = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  return identity;
}

}  // namespace

std::uint16_t read_file_identity(FileHandle handle, FileIdentity& identity) {
  struct stat st;
  if (std::uint16_t failed = fresh_file_status(static_cast<int>(handle), st); failed != 0) return failed;
  identity = identity_of(st);
  return 0;
}

std::uint16_t read_file_identity_from_server(FileHandle handle, FileIdentity& identity) {
  struct stat st;
  int err = 0;
  if (!file_status_from_server(static_cast<int>(handle), st, err)) return error_number_for(err, IoDirection::read);
  identity = identity_of(st);
  return 0;
}

std::uint16_t read_named_identity(const std::string& name, FileIdentity& identity) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return error_number_for(errno, IoDirection::read);
  identity = identity_of(st);
  return 0;
}

std::uint16_t read_named_identity_from_server(const std::string& name, FileIdentity& identity) {
  struct stat st;
  int err = 0;
  if (!named_status_from_server(name, st, err)) return error_number_for(err, IoDirection::read);
  identity = identity_of(st);
  return 0;
}

// A file system on a block device (a disk, a partition, a logical volume)
// has that device's number; a network or cluster file system (NFS, SMB,
// FUSE, CephFS) has one of the numbers the kernel hands out with major
// number 0, as have tmpfs and btrfs.
bool on_local_disk(const FileIdentity& identity) { return major(static_cast<dev_t>(identity.volume)) != 0; }
