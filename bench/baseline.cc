// The least a tally run must do, for comparison: the same file work as a
// report-mode run (read the record, lock, read it again, write Status.Tmp,
// flush, rename, flush the directory) and the same screen bytes written to
// the terminal in one go, or to standard output where there is no terminal.
// Usage: tally_baseline SCREEN-BYTES-FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr size_t kRecordSize = 5666;

bool read_record(char* record) {
  int fd = open("Status.Dat", O_RDWR);
  if (fd < 0) return false;
  bool ok = read(fd, record, kRecordSize) == static_cast<ssize_t>(kRecordSize);
  close(fd);
  return ok;
}

std::string read_whole(const char* name) {
  std::string bytes;
  int fd = open(name, O_RDONLY);
  char buffer[4096];
  for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  if (fd >= 0) close(fd);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string screen = read_whole(argv[1]);
  char record[kRecordSize];
  if (!read_record(record)) return 1;
  // The save lock: the first byte of Status.Lck, as the tools take it.
  int lock = open("Status.Lck", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock first_byte {};
  first_byte.l_type = F_WRLCK;
  first_byte.l_whence = SEEK_SET;
  first_byte.l_len = 1;
  if (lock < 0 || fcntl(lock, F_OFD_SETLK, &first_byte) != 0) return 1;
  if (!read_record(record)) return 1;
  record[5452]++;
  int tmp = open("Status.Tmp", O_RDWR | O_CREAT | O_EXCL, 0644);
  if (tmp < 0) return 1;
  if (write(tmp, record, kRecordSize) != static_cast<ssize_t>(kRecordSize)) return 1;
  fsync(tmp);
  close(tmp);
  rename("Status.Tmp", "Status.Dat");
  int dir = open(".", O_RDONLY | O_DIRECTORY);
  fsync(dir);
  close(dir);
  close(lock);
  int out = open("/dev/tty", O_WRONLY);
  if (out < 0) out = STDOUT_FILENO;
  if (write(out, screen.data(), screen.size()) < 0) return 1;
  return 0;
}
