// The access of a file on POSIX systems: its owner and group, the
// permission bits, and on Linux the POSIX access list kept in the file's
// extended attribute.
#include "services/file_access.h"
#include "services/file_access-posix.h"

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
#include "services/file_status-posix.h"
#include "services/user_database-posix.h"

namespace {

int fd_of(FileHandle handle) { return static_cast<int>(handle); }

// A new file's mode while its access is not known: the saver's alone.
constexpr std::uint32_t kSaverAlone = 0600;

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
// Its permission bits stay as they were.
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

// The open file's access list as the kernel stores it; empty when the file
// has none of its own.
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

// The groups the widening of a list asks about, where the saver is not the
// old file's owner: those the system checks the saver by, and the old
// owner's from the user database files.
GroupMemberships memberships_for_widening(std::uint32_t old_owner) {
  GroupMemberships memberships;
  memberships.saver_groups.push_back(getegid());
  int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  count = getgroups(static_cast<int>(groups.size()), groups.data());
  if (count > 0) memberships.saver_groups.insert(memberships.saver_groups.end(), groups.begin(), groups.begin() + count);
  std::vector<gid_t> owner_groups;
  memberships.old_owner_known = groups_of_user(static_cast<uid_t>(old_owner), owner_groups);
  memberships.old_owner_groups.assign(owner_groups.begin(), owner_groups.end());
  return memberships;
}

// Gives the open file, whose owner and group are final (now tells them,
// with its permission bits as made), the access list and permission bits
// that let everyone who could open the old file (access) open it as
// before, and nobody else; 5 where the file would need a list that its
// file system cannot keep.
// The list first, while the permission bits (those the file was made
// with, mode_for_new_file) give nobody more than the list will; then the
// bits, which the list's
// entries of owner, mask and everyone else stand for, with the old set-id
// bits: set last, so that the change of owner or group before cannot clear
// them.
std::uint16_t give_access_list(FileHandle handle, const FileAccess& access, const FileAccess& now) {
  int fd = fd_of(handle);
  bool owner_kept = now.owner == access.owner;
  bool group_kept = now.group == access.group;
  std::vector<AccessEntry> entries;
  if (owner_kept && group_kept) {
    entries = old_access_entries(access);
  } else {
    entries = widened_access_list(access, now, owner_kept ? GroupMemberships{} : memberships_for_widening(access.owner));
  }
  std::uint32_t mode = (access.mode & 07000) | mode_of(entries);
  if (!needs_list(entries)) {
#ifdef __linux__
    if (std::uint16_t failure = remove_access_list(fd); failure != 0) return failure;
#endif
    // Bits that the file was made with already are left as they are
    // (mode_for_new_file): where neither the mask of the user's nor the
    // directory's list narrowed them, which the making's answer tells.
    if (now.mode == mode) return 0;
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

}  // namespace

std::uint16_t read_file_access(FileHandle handle, FileAccess& access) {
  struct stat st;
  if (std::uint16_t failed = fresh_file_status(fd_of(handle), st); failed != 0) return failed;
  access.known = true;
  access.mode = st.st_mode & 07777;
  access.owner = st.st_uid;
  access.group = st.st_gid;
  return read_access_list(handle, access.access_list);
}

std::uint32_t mode_for_new_file(const FileAccess& access) {
  if (!access.known || !access.access_list.empty()) return kSaverAlone;
  std::uint32_t owner = access.mode >> 6 & 7;
  std::uint32_t others = owner & access.mode >> 3 & access.mode & 7;
  return (owner | 6) << 6 | others << 3 | others;
}

// The new file stays as it was made (mode_for_new_file), open to nobody
// beyond what its access will be, until its owner, group and access list
// are final; its permission bits come last (give_access_list). Someone
// who could open it on the way could keep the handle past the rename,
// onto the board's status file.
std::uint16_t give_file_access(FileHandle handle, const FileAccess& access) {
  if (!access.known) return 0;
  int fd = fd_of(handle);
  struct stat st;
  int err = 0;
  if (!status_of_new_file(fd, st, err)) return error_number_for(err, IoDirection::write);
  FileAccess now;
  now.known = true;
  now.mode = st.st_mode & 07777;
  now.owner = st.st_uid;
  now.group = st.st_gid;
  // Only a privileged process may give a file away. Anyone may give a file
  // of theirs a group they belong to, so on a board shared by a group the
  // group stays, and with it the other members' access. A change that
  // would change nothing is left out.
  if (now.owner != access.owner || now.group != access.group) {
    if (fchown(fd, static_cast<uid_t>(access.owner), static_cast<gid_t>(access.group)) == 0) {
      now.owner = access.owner;
      now.group = access.group;
    } else if (errno != EPERM) {
      return error_number_for(errno, IoDirection::write);
    } else if (now.group != access.group) {
      if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(access.group)) == 0) {
        now.group = access.group;
      } else if (errno != EPERM) {
        return error_number_for(errno, IoDirection::write);
      }
    }
  }
  return give_access_list(handle, access, now);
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
