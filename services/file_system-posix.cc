// The file system on POSIX systems: file descriptors, rename for the
// one-step replacement.
#include "services/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "services/error_numbers.h"

namespace {

constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0600;
#ifdef __linux__
constexpr char kAccessListAttribute[] = "system.posix_acl_access";
#endif

int fd_of(FileHandle handle) { return static_cast<int>(handle); }

std::string directory_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// ENOENT means a missing file, or a missing directory on the way to it.
std::uint16_t missing(const std::string& name) {
  struct stat st;
  if (stat(directory_of(name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return error_number::path_not_found;
  }
  return error_number::file_not_found;
}

std::uint16_t path_failure(int err, const std::string& name, IoDirection direction) {
  return err == ENOENT ? missing(name) : error_number_for(err, direction);
}

// The file's access list, empty when it has none; a list that cannot be
// read fails the save rather than leave its users out of the new file.
std::uint16_t read_access_list(int fd, std::string& list) {
  list.clear();
#ifdef __linux__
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
  if (errno == ENODATA || errno == ENOTSUP) return 0;
  return error_number_for(errno, IoDirection::read);
#else
  (void)fd;
  return 0;
#endif
}

#ifdef __linux__
// The access list as the kernel stores it: a version word, then entries of
// tag, permission bits and id, sorted by tag and id.
constexpr std::uint32_t kAccessListVersion = 2;
constexpr std::uint16_t kOwnerEntry = 0x01;
constexpr std::uint16_t kUserEntry = 0x02;
constexpr std::uint16_t kOwningGroupEntry = 0x04;
constexpr std::uint16_t kGroupEntry = 0x08;
constexpr std::uint16_t kMaskEntry = 0x10;
constexpr std::uint16_t kOtherEntry = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

struct AccessEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};

std::vector<AccessEntry> parse_access_list(const std::string& bytes) {
  std::vector<AccessEntry> entries;
  for (std::size_t at = 4; at + 8 <= bytes.size(); at += 8) {
    AccessEntry entry{};
    std::memcpy(&entry.tag, bytes.data() + at, 2);
    std::memcpy(&entry.permissions, bytes.data() + at + 2, 2);
    std::memcpy(&entry.id, bytes.data() + at + 4, 4);
    entries.push_back(entry);
  }
  return entries;
}

std::string access_list_bytes(std::vector<AccessEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const AccessEntry& a, const AccessEntry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  std::string bytes(4 + 8 * entries.size(), '\0');
  std::memcpy(bytes.data(), &kAccessListVersion, 4);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(bytes.data() + 4 + 8 * i, &entries[i].tag, 2);
    std::memcpy(bytes.data() + 6 + 8 * i, &entries[i].permissions, 2);
    std::memcpy(bytes.data() + 8 + 8 * i, &entries[i].id, 4);
  }
  return bytes;
}

// The old file's list, or the one its permission bits stand for.
std::vector<AccessEntry> old_access_entries(const FileAccess& access) {
  if (!access.access_list.empty()) return parse_access_list(access.access_list);
  return {{kOwnerEntry, static_cast<std::uint16_t>(access.mode >> 6 & 7), kNoId},
          {kOwningGroupEntry, static_cast<std::uint16_t>(access.mode >> 3 & 7), kNoId},
          {kOtherEntry, static_cast<std::uint16_t>(access.mode & 7), kNoId}};
}

std::uint16_t permissions_of(const std::vector<AccessEntry>& entries, std::uint16_t tag) {
  for (const AccessEntry& entry : entries) {
    if (entry.tag == tag) return entry.permissions;
  }
  return 0;
}

// Where the new file could not keep the old owner or group, they get named
// entries with the rights they had, so that everyone who could open the old
// file still can open the new one. The group the new file has instead gets
// only what its members had: its own named entry, else what everyone had.
// The mask is folded into the group-class entries first, so that nobody
// gains a right.
std::string widened_access_list(const FileAccess& access, bool owner_kept, bool group_kept,
                                std::uint32_t new_group) {
  std::vector<AccessEntry> entries = old_access_entries(access);
  bool had_mask = false;
  std::uint16_t mask = 7;
  for (const AccessEntry& entry : entries) {
    if (entry.tag == kMaskEntry) {
      had_mask = true;
      mask = entry.permissions;
    }
  }
  std::vector<AccessEntry> widened;
  for (AccessEntry entry : entries) {
    if (entry.tag == kMaskEntry) continue;
    if (entry.tag == kUserEntry || entry.tag == kGroupEntry || entry.tag == kOwningGroupEntry) {
      entry.permissions &= mask;
    }
    widened.push_back(entry);
  }
  auto grant = [&](std::uint16_t tag, std::uint32_t id, std::uint16_t permissions) {
    for (AccessEntry& entry : widened) {
      if (entry.tag == tag && entry.id == id) {
        entry.permissions |= permissions;
        return;
      }
    }
    widened.push_back({tag, permissions, id});
  };
  if (!owner_kept) grant(kUserEntry, access.owner, permissions_of(entries, kOwnerEntry));
  if (!group_kept) {
    grant(kGroupEntry, access.group,
          static_cast<std::uint16_t>(permissions_of(entries, kOwningGroupEntry) & mask));
    std::uint16_t members_had = permissions_of(entries, kOtherEntry);
    for (const AccessEntry& entry : entries) {
      if (entry.tag == kGroupEntry && entry.id == new_group) members_had = entry.permissions & mask;
    }
    for (AccessEntry& entry : widened) {
      if (entry.tag == kOwningGroupEntry) entry.permissions = members_had;
    }
  }
  std::uint16_t new_mask = 0;
  bool named = false;
  for (const AccessEntry& entry : widened) {
    if (entry.tag == kUserEntry || entry.tag == kGroupEntry) named = true;
    if (entry.tag == kUserEntry || entry.tag == kGroupEntry || entry.tag == kOwningGroupEntry) {
      new_mask |= entry.permissions;
    }
  }
  if (named || had_mask) widened.push_back({kMaskEntry, new_mask, kNoId});
  return access_list_bytes(widened);
}
#endif

std::uint16_t set_access_list(int fd, const FileAccess& access, std::uint32_t new_owner,
                              std::uint32_t new_group) {
  bool owner_kept = new_owner == access.owner;
  bool group_kept = new_group == access.group;
#ifdef __linux__
  if (access.access_list.empty() && owner_kept && group_kept) {
    // The old file had none; a default list of the directory that came with
    // the new file would give its entries rights they did not have. Looking
    // first spares the common board a change of the new file's inode.
    if (fgetxattr(fd, kAccessListAttribute, nullptr, 0) < 0) return 0;
    if (fremovexattr(fd, kAccessListAttribute) != 0 && errno != ENODATA && errno != ENOTSUP) {
      return error_number_for(errno, IoDirection::write);
    }
    return 0;
  }
  std::string list = owner_kept && group_kept
                         ? access.access_list
                         : widened_access_list(access, owner_kept, group_kept, new_group);
  if (fsetxattr(fd, kAccessListAttribute, list.data(), list.size(), 0) != 0 &&
      errno != ENOTSUP) {
    return error_number_for(errno, IoDirection::write);
  }
#else
  (void)fd;
  (void)owner_kept;
  (void)group_kept;
#endif
  return 0;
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

}  // namespace

// O_NONBLOCK keeps a FIFO or a device from holding the open; anything that
// is not a regular file is refused afterwards.
std::uint16_t open_existing_file(const std::string& name, FileHandle& handle) {
  int fd;
  do {
    fd = open(name.c_str(), kOpenFlags | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return path_failure(errno, name, IoDirection::read);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return error_number::access_denied;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle = fd;
  return 0;
}

std::uint16_t create_new_file(const std::string& name, FileHandle& handle) {
  if (unlink(name.c_str()) != 0 && errno != ENOENT) {
    return path_failure(errno, name, IoDirection::write);
  }
  int fd;
  do {
    fd = open(name.c_str(), kOpenFlags | O_CREAT | O_EXCL | O_NOFOLLOW, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return path_failure(errno, name, IoDirection::write);
  handle = fd;
  return 0;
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
  // On Linux the handle is gone even when close is interrupted; a retry
  // could close a handle opened since.
  if (close(fd_of(handle)) != 0 && errno != EINTR) return error_number_for(errno, IoDirection::write);
  return 0;
}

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

std::uint16_t read_file_access(FileHandle handle, FileAccess& access) {
  struct stat st;
  if (fstat(fd_of(handle), &st) != 0) return error_number_for(errno, IoDirection::read);
  access.known = true;
  access.mode = st.st_mode & 07777;
  access.owner = st.st_uid;
  access.group = st.st_gid;
  return read_access_list(fd_of(handle), access.access_list);
}

std::uint16_t give_file_access(FileHandle handle, const FileAccess& access) {
  if (!access.known) return 0;
  int fd = fd_of(handle);
  if (fchmod(fd, static_cast<mode_t>(access.mode)) != 0) {
    return error_number_for(errno, IoDirection::write);
  }
  // Only a privileged process may give a file away. Anyone may give a file
  // of theirs a group they belong to, so on a board shared by a group the
  // group stays, and with it the other members' access.
  if (fchown(fd, static_cast<uid_t>(access.owner), static_cast<gid_t>(access.group)) == 0) {
    return set_access_list(fd, access, access.owner, access.group);
  }
  if (errno != EPERM) return error_number_for(errno, IoDirection::write);
  if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(access.group)) != 0 &&
      errno != EPERM) {
    return error_number_for(errno, IoDirection::write);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return error_number_for(errno, IoDirection::write);
  return set_access_list(fd, access, st.st_uid, st.st_gid);
}

// A board directory its user may change but not list (write and search
// permission without read) cannot be opened to be flushed; the rename is
// then as durable as the file system makes it.
std::uint16_t flush_board_directory() {
  int directory = open(".", O_RDONLY | O_CLOEXEC);
  if (directory < 0) return errno == EACCES ? 0 : error_number_for(errno, IoDirection::read);
  int rc;
  do {
    rc = fsync(directory);
  } while (rc != 0 && errno == EINTR);
  int err = errno;
  close(directory);
  errno = err;
  // Some file systems cannot flush a directory; the rename is then as
  // durable as they make it, and nothing is left to report.
  if (rc != 0 && errno != EINVAL) return error_number_for(errno, IoDirection::write);
  return 0;
}
