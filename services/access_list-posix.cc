// Access lists on POSIX systems: the permission bits, and on Linux the
// POSIX access list kept in the file's extended attribute.
#include "services/access_list.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "services/access_entries-posix.h"
#include "services/error_numbers.h"

namespace {

int fd_of(FileHandle handle) { return static_cast<int>(handle); }

std::uint16_t set_mode(int fd, std::uint32_t mode) {
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return error_number_for(errno, IoDirection::write);
  return 0;
}

#ifdef __linux__
constexpr char kAccessListAttribute[] = "system.posix_acl_access";

// The failures that say the file system keeps no access lists.
bool lists_unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// The new file has no list of its own: a default list of the directory
// that came with it would give its entries rights they did not have.
// Looking first spares the common board a change of the new file's inode.
std::uint16_t remove_access_list(int fd) {
  if (fgetxattr(fd, kAccessListAttribute, nullptr, 0) < 0) {
    if (errno == ENODATA || lists_unsupported(errno)) return 0;
    return error_number_for(errno, IoDirection::read);
  }
  if (fremovexattr(fd, kAccessListAttribute) != 0 && errno != ENODATA) {
    return error_number_for(errno, IoDirection::write);
  }
  return 0;
}
#endif

}  // namespace

std::uint16_t read_access_list(FileHandle handle, std::string& list) {
  list.clear();
#ifdef __linux__
  int fd = fd_of(handle);
  for (;;) {
    ssize_t size = fgetxattr(fd, kAccessListAttribute, nullptr, 0);
    if (size < 0) break;
    list.resize(static_cast<std::size_t>(size));
    ssize_t n = fgetxattr(fd, kAccessListAttribute, list.data(), list.size());
    if (n >= 0) {
      list.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) break;  // it grew meanwhile: ask again
  }
  list.clear();
  if (errno == ENODATA || lists_unsupported(errno)) return 0;
  return error_number_for(errno, IoDirection::read);
#else
  (void)handle;
  return 0;
#endif
}

// The list first, while the permission bits (those of a new file, the
// owner's alone) let nobody else in; then the bits, which the list's
// entries of owner, mask and everyone else stand for, with the old set-id
// bits: set last, so that the change of owner or group before cannot clear
// them.
std::uint16_t give_access_list(FileHandle handle, const FileAccess& access, const FileAccess& now) {
  int fd = fd_of(handle);
  bool owner_kept = now.owner == access.owner;
  bool group_kept = now.group == access.group;
  std::vector<AccessEntry> entries =
      owner_kept && group_kept ? old_access_entries(access) : widened_access_list(access, now);
  std::uint32_t mode = (access.mode & 07000) | mode_of(entries);
  if (!needs_list(entries)) {
#ifdef __linux__
    if (std::uint16_t failure = remove_access_list(fd); failure != 0) return failure;
#endif
    return set_mode(fd, mode);
  }
#ifdef __linux__
  std::string list = owner_kept && group_kept ? access.access_list : access_list_bytes(entries);
  if (fsetxattr(fd, kAccessListAttribute, list.data(), list.size(), 0) != 0) {
    // Without the list someone who could use the old file could not use
    // the new one.
    if (lists_unsupported(errno)) return error_number::access_denied;
    return error_number_for(errno, IoDirection::write);
  }
  return set_mode(fd, mode);
#else
  // Access lists are left out here.
  return error_number::access_denied;
#endif
}

void keep_only_writers(FileAccess& access) {
  std::uint32_t mode = access.mode & 07000;
  for (int shift : {6, 3, 0}) mode |= static_cast<std::uint32_t>(writers_only(access.mode >> shift & 7)) << shift;
  access.mode = mode;
  if (access.access_list.empty()) return;
  std::vector<AccessEntry> entries = parse_access_list(access.access_list);
  for (AccessEntry& entry : entries) entry.permissions = writers_only(entry.permissions);
  access.access_list = access_list_bytes(entries);
}
