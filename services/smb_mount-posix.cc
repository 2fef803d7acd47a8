/*
 * Turns an open file or a device number into what its mount means for the save lock. The number,
 * written as major:minor, is compared with the third field of each mountinfo line, and the first
 * complete line that matches settles the answer. Failure on the way (no device number, no readable
 * text, no such line) ends in a default SmbMount, with every flag false. The last answer stays in
 * statics, so asking again about the same device reads nothing.
 */
#include "services/smb_mount-posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

namespace {

// Empty words are dropped, so a doubled separator shifts no index: "rw,,nolease" gives two words.
std::vector<std::string> words_of(const std::string& line, char between) {
  std::vector<std::string> words;
  std::string word;
  std::istringstream in(line);
  while (std::getline(in, word, between)) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

bool is_smb_kind(const std::string& kind) { return kind == "cifs" || kind == "smb3"; }
bool is_queued_far_kind(const std::string& kind) {
  return kind == "nfs" || kind == "nfs4" || kind == "ceph" || kind.rfind("fuse.", 0) == 0;
}

// One line: ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] -
// KIND SOURCE FILE-SYSTEM-OPTIONS (names with blanks are escaped, \040).
bool line_of_device(const std::vector<std::string>& fields, const std::string& device, SmbMount& mount) {
  if (fields.size() < 3 || fields[2] != device) return false;
  // The six fixed fields hold indexes 0 to 5 and a varying number of optional ones follow: with
  // two of them the dash is at 8, the kind at 9 and the options at 11.
  std::size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (dash + 1 >= fields.size()) return false;
  mount = SmbMount{};
  mount.queued_far = is_queued_far_kind(fields[dash + 1]);
  mount.fuse = fields[dash + 1].rfind("fuse.", 0) == 0;
  mount.smb = is_smb_kind(fields[dash + 1]);
  // True for other kinds too: the device's line is found, so the search ends here.
  if (!mount.smb) return true;
  mount.leases = true;
  if (dash + 3 < fields.size()) {
    for (const std::string& option : words_of(fields[dash + 3], ',')) {
      if (option == "nolease") mount.leases = false;
    }
  }
  return true;
}

std::string whole_file(const char* name) {
  std::string text;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char block[8192];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    // An error ends the loop as the end of the file does, and the text read so far is returned.
    if (n <= 0) break;
    text.append(block, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

bool device_of(int fd, unsigned int& major_number, unsigned int& minor_number) {
#if defined(__linux__) && defined(STATX_TYPE)
  // The device number is the client's own: no round trip to the server.
  struct statx known;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &known) == 0) {
    major_number = known.stx_dev_major;
    minor_number = known.stx_dev_minor;
    return true;
  }
#endif
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  major_number = major(st.st_dev);
  minor_number = minor(st.st_dev);
  return true;
}

}  // namespace

SmbMount smb_mount_in(const std::string& mountinfo, unsigned int major_number, unsigned int minor_number) {
  const std::string device = std::to_string(major_number) + ":" + std::to_string(minor_number);
  std::istringstream lines(mountinfo);
  std::string line;
  SmbMount mount;
  while (std::getline(lines, line)) {
    if (line_of_device(words_of(line, ' '), device, mount)) return mount;
  }
  return SmbMount{};
}

SmbMount smb_mount_of(int fd) {
  unsigned int major_number = 0;
  unsigned int minor_number = 0;
  if (!device_of(fd, major_number, minor_number)) return SmbMount{};
  return smb_mount_of_device(major_number, minor_number);
}

SmbMount smb_mount_of_device(unsigned int major_number, unsigned int minor_number) {
  static bool known = false;
  static unsigned int known_major = 0;
  static unsigned int known_minor = 0;
  static SmbMount known_mount;
  // Comes before the statics, so a file on a disk neither reads mountinfo nor displaces the kept
  // answer.
  if (major_number != 0) return SmbMount{};
  if (!known || major_number != known_major || minor_number != known_minor) {
    known_mount = smb_mount_in(whole_file("/proc/self/mountinfo"), major_number, minor_number);
    known_major = major_number;
    known_minor = minor_number;
    known = true;
  }
  return known_mount;
}
