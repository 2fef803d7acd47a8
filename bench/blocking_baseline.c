/* The least a tally run must do where nodes meet, for comparison: the same
 * file work as a report-mode run of Vellmsgs (read the record, take the
 * save lock, read it again, add to the posts counter, write Status.Tmp,
 * flush, rename, flush the directory), waiting for the lock with a
 * blocking F_OFD_SETLKW, which the kernel or the lock server grants the
 * instant it is let go. Writes nothing to the screen.
 * Built with FENCED_CHECKS (tally_fenced_baseline) it also makes the three
 * checks that the tools make just before their rename, one after the
 * other: the lock asked for again with F_OFD_SETLK, Status.Dat by its name
 * against the re-read handle's fstat, Status.Tmp by its name against its
 * handle's fstat; a check that fails ends it with 2, nothing saved.
 * Usage: tally_blocking_baseline [AMOUNT] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kRecordSize = 5666, kPostsField = 5442 };

/* Reads the record; with status, also the handle's fstat. */
static int read_record(unsigned char* record, struct stat* status) {
  int fd = open("Status.Dat", O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  int ok = read(fd, record, kRecordSize) == kRecordSize && (status == NULL || fstat(fd, status) == 0);
  close(fd);
  return ok;
}

static struct flock first_byte(void) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  return lock;
}

#ifdef FENCED_CHECKS
static int same_file(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

static int unchanged(const struct stat* a, const struct stat* b) {
  return same_file(a, b) && a->st_size == b->st_size && a->st_ctim.tv_sec == b->st_ctim.tv_sec &&
         a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

static int nothing_changed(int lock, const struct stat* read_under_lock, const struct stat* made) {
  struct flock request = first_byte();
  struct stat now;
  if (fcntl(lock, F_OFD_SETLK, &request) != 0) return 0;
  if (stat("Status.Dat", &now) != 0 || !unchanged(&now, read_under_lock)) return 0;
  return stat("Status.Tmp", &now) == 0 && same_file(&now, made);
}
#endif

int main(int argc, char** argv) {
  int amount = argc > 1 ? atoi(argv[1]) : 1;
  unsigned char record[kRecordSize];
  if (!read_record(record, NULL)) return 1;
  int lock = open("Status.Lck", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock request = first_byte();
  if (lock < 0 || fcntl(lock, F_OFD_SETLKW, &request) != 0) return 1;
  struct stat read_under_lock;
#ifdef FENCED_CHECKS
  if (!read_record(record, &read_under_lock)) return 1;
#else
  if (!read_record(record, NULL)) return 1;
#endif
  int16_t posts;
  memcpy(&posts, record + kPostsField, 2);
  posts = (int16_t)(posts + amount);
  memcpy(record + kPostsField, &posts, 2);
  int tmp = open("Status.Tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (tmp < 0) return 1;
  if (write(tmp, record, kRecordSize) != kRecordSize) return 1;
  if (fsync(tmp) != 0) return 1;
#ifdef FENCED_CHECKS
  struct stat made;
  if (fstat(tmp, &made) != 0) return 1;
  close(tmp);
  if (!nothing_changed(lock, &read_under_lock, &made)) return 2;
#else
  (void)read_under_lock;
  close(tmp);
#endif
  if (rename("Status.Tmp", "Status.Dat") != 0) return 1;
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fsync(dir);
  close(dir);
  close(lock);
  return 0;
}
