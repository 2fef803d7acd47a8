// What the POSIX file system says of an open file, asked at most once a
// handle: on a shared board each look that the client cannot answer
// itself is a round trip to the file server.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// The status of the open file fd, fresh from the file system. The file
// last opened by its name (remembered_fd) keeps it until its handle is
// closed: its identity and its access are taken from one look.
std::uint16_t fresh_file_status(int fd, struct stat& st);

// Makes fd the file whose status fresh_file_status keeps, until its
// handle is closed and forget_file_status_of told so.
void remember_file_status_of(int fd);
void forget_file_status_of(int fd);

// The status of the open file fd, or of the file of the name, as the
// file's server has it now, not as its client last heard it: whether the
// file still has a name (its links), and which file a name stands for.
// On a shared board each is a round trip. A failure is the system's errno.
bool file_status_from_server(int fd, struct stat& st, int& err);
bool named_status_from_server(const std::string& name, struct stat& st, int& err);

// Makes st, a look just taken, the status that fresh_file_status keeps
// for fd, the file last opened by its name.
void remember_file_status(int fd, const struct stat& st);

// Whether fd is a regular file: its type, which no change to a file
// alters, as the client already knows it (from the opening's answer), so
// that the question costs no round trip. A failure is the system's errno.
bool is_regular_file(int fd, int& err);

// The owner, group and mode of a file this run has just made, as the
// making's answer gave them, with no round trip.
bool status_of_new_file(int fd, struct stat& st, int& err);
