// Files of fixed-size records, opened by name relative to the current
// directory. Every operation returns normally; a failure shows only as a
// number in pending_io_error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/file_identity.h"
#include "services/file_system.h"

// The longest file name kept; a longer one is cut.
constexpr std::size_t kMaxFileName = 79;

enum class FileState { unnamed, closed, open };

struct RecordFile {
  std::string name;
  FileState state = FileState::unnamed;
  FileHandle handle = kNoFile;  // meaningful only while open
  std::uint16_t record_size = 0;
};

// Names the file and makes it closed. Touches no file.
void bind_file(RecordFile& file, std::string_view name);

// Opens the existing regular file of that name for reading and writing,
// never creating it. When no file has the exact name, a name that differs
// only in letter case is taken, and the file then bears that name.
void open_record_file(RecordFile& file, std::uint16_t record_size);

// Makes a new empty file of that name and opens it for reading and writing.
// A file already there is removed first and the new one made exclusively,
// so a link of that name is never followed. Where the new file is to take
// the place of another, access is that one's (file_access): a platform
// that can makes the file with it.
void create_record_file(RecordFile& file, std::uint16_t record_size, const FileAccess& access = {});

// Reads the next record; fewer bytes than a record give short_read.
void read_record(RecordFile& file, void* buffer);

// Writes one record at the current position, straight to the file system.
void write_record(RecordFile& file, const void* buffer);

// Makes what was written durable on the device.
void flush_file(RecordFile& file);

// Closes the file; a failure is reported and the file counts as closed.
void close_file(RecordFile& file);

// Deletes the file by its name, whatever its state.
void erase_file(RecordFile& file);

// Gives the file a new name, cut to kMaxFileName; never replaces a file.
void rename_file(RecordFile& file, std::string_view new_name);

// Puts the file in the place of target in one step: target, if it exists,
// is replaced, and at every instant the name holds the old or the new file.
void replace_file(RecordFile& file, std::string_view target);

// Who may open an open file, and how.
FileAccess file_access(const RecordFile& file);

// Gives an open file the access another had, as far as the process may.
void give_access(RecordFile& file, const FileAccess& access);

// Which file an open file is, and in what state.
FileIdentity file_identity(const RecordFile& file);

// Which file the file's name stands for now, and in what state, as its
// server has it; like erase_file, it does not look at the state.
FileIdentity named_file_identity(const RecordFile& file);
