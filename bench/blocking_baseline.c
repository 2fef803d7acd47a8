/* The least a tally run must do where nodes meet, for comparison: the same
 * file work as a report-mode run of Vellmsgs (read the record, take the
 * save lock, read it again, add to the posts counter, write Status.Tmp,
 * flush, rename, flush the directory), waiting for the lock with a
 * blocking F_OFD_SETLKW, which the kernel or the lock server grants the
 * instant it is let go. Writes nothing to the screen.
 * Usage: tally_blocking_baseline [AMOUNT] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kRecordSize = 5666, kPostsField = 5442 };

static int read_record(unsigned char* record) {
  int fd = open("Status.Dat", O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  int ok = read(fd, record, kRecordSize) == kRecordSize;
  close(fd);
  return ok;
}

int main(int argc, char** argv) {
  int amount = argc > 1 ? atoi(argv[1]) : 1;
  unsigned char record[kRecordSize];
  if (!read_record(record)) return 1;
  int lock = open("Status.Lck", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock first_byte;
  memset(&first_byte, 0, sizeof first_byte);
  first_byte.l_type = F_WRLCK;
  first_byte.l_whence = SEEK_SET;
  first_byte.l_len = 1;
  if (lock < 0 || fcntl(lock, F_OFD_SETLKW, &first_byte) != 0) return 1;
  if (!read_record(record)) return 1;
  int16_t posts;
  memcpy(&posts, record + kPostsField, 2);
  posts = (int16_t)(posts + amount);
  memcpy(record + kPostsField, &posts, 2);
  int tmp = open("Status.Tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (tmp < 0) return 1;
  if (write(tmp, record, kRecordSize) != kRecordSize) return 1;
  if (fsync(tmp) != 0) return 1;
  close(tmp);
  if (rename("Status.Tmp", "Status.Dat") != 0) return 1;
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fsync(dir);
  close(dir);
  close(lock);
  return 0;
}
