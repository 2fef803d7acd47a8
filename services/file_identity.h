// Which file a name stands for, and in what state: the save makes sure,
// just before its rename, that Status.Dat is still the very file it read
// under the save lock. One implementation per platform.
#pragma once

#include <cstdint>
#include <string>

#include "services/file_system.h"

// A file's identity on its volume and the marks of any change to it. A
// file renamed over the name has another identity, and one written in
// place since another size or change time.
struct FileIdentity {
  std::uint64_t volume = 0;  // the device, or the volume's serial number
  std::uint64_t number = 0;  // the file's number on it (inode, file index)
  std::uint64_t size = 0;
  // The time of the last change to the file or its attributes, in the
  // platform's units, and the nanoseconds past them where those are seconds.
  std::int64_t changed = 0;
  std::int64_t changed_fraction = 0;
};

// The identity of the file of an open handle.
std::uint16_t read_file_identity(FileHandle handle, FileIdentity& identity);

// The same, as the file's server has it, whatever its client holds: a
// network file system's client may answer the look above from what it
// heard of the file up to some seconds before, such as the times that a
// new file's making gave it, which its write and flush have since moved
// on the server (Linux's cifs, whose look by the name a moment later
// then asks the server and gets the times as they are).
std::uint16_t read_file_identity_from_server(FileHandle handle, FileIdentity& identity);

// The identity of the file that the name stands for now.
std::uint16_t read_named_identity(const std::string& name, FileIdentity& identity);

// The same, as the file's server has it, whatever its client holds: a
// network file system's client may answer the look above from what it
// last heard of the name and the file, for some seconds.
std::uint16_t read_named_identity_from_server(const std::string& name, FileIdentity& identity);

// The file's volume is a disk of this machine, whose names the system
// answers from what it holds itself: a look by a name there asks no file
// server. Where that cannot be told, false.
bool on_local_disk(const FileIdentity& identity);

// The same file, whatever has been done to it.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.number == b.number;
}

inline bool same_file_unchanged(const FileIdentity& a, const FileIdentity& b) {
  return same_file(a, b) && a.size == b.size && a.changed == b.changed && a.changed_fraction == b.changed_fraction;
}
