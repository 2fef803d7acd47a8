/*
 * Looks at a lock in two ways: by finding the file's inode in the text of /proc/locks, or by
 * asking the kernel through a newly opened descriptor, whose request conflicts even with locks
 * this same process holds through another.
 */
#include "tests/lock_probes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

int lock_lines_on(const std::string& path, bool blocked) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  // The colon and space bound the number, so inode 12 does not match ":123 ".
  std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  int found = 0;
  for (std::string line; std::getline(locks, line);) {
    if (line.find(inode) != std::string::npos && (line.find("->") != std::string::npos) == blocked) ++found;
  }
  return found;
}

bool save_lock_is_free(const std::string& lock_file) {
  int fd = open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock first_byte = first_byte_request(F_WRLCK);
  // F_OFD_SETLK fails at once rather than waiting; closing the only descriptor drops a lock it
  // took.
  bool taken = fcntl(fd, F_OFD_SETLK, &first_byte) == 0;
  close(fd);
  return taken;
}

bool first_byte_locked(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock first_byte = first_byte_request(F_WRLCK);
  // The call overwrites l_type: F_UNLCK if nothing conflicts, otherwise the type of the lock
  // found.
  bool locked = fcntl(fd, F_OFD_GETLK, &first_byte) == 0 && first_byte.l_type != F_UNLCK;
  close(fd);
  return locked;
}

std::vector<std::string> held_lock_ranges(const std::string& path) {
  std::vector<std::string> ranges;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return ranges;
  std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find(inode) == std::string::npos || line.find("->") != std::string::npos) continue;
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // A line ending "08:01:77 0 EOF" gives "0 EOF".
    if (words.size() >= 2) ranges.push_back(words[words.size() - 2] + " " + words.back());
  }
  return ranges;
}
