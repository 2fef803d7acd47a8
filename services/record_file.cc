/*
 * Carries a RecordFile through its states on top of the file system calls and turns failures into
 * the pending error number. Binding gives a name, opening or creating adds a handle and the record
 * size that reads and writes then move, and closing drops the handle but keeps the name.
 * Operations on the handle require the open state first; erasing, renaming, replacing and looking
 * up the name's identity go by the name alone.
 */
#include "services/record_file.h"

#include "services/error_numbers.h"
#include "services/io_error.h"

namespace {

// False means the error number is already set, so the caller only has to return; check_open works
// the same way.
bool check_named(const RecordFile& file) {
  if (file.state == FileState::unnamed) {
    set_io_error(error_number::file_not_named);
    return false;
  }
  return true;
}

bool check_open(const RecordFile& file) {
  if (file.state != FileState::open) {
    set_io_error(error_number::file_not_open);
    return false;
  }
  return true;
}

// Keeps a second open or create from losing the handle it would overwrite. A failed close is
// reported but does not stop the opening.
void close_if_open(RecordFile& file) {
  if (file.state == FileState::open) close_file(file);
}

// Reached only after success, so a failed open or create leaves the file closed and still bound to
// its name.
void become_open(RecordFile& file, FileHandle handle, std::uint16_t record_size) {
  file.handle = handle;
  file.state = FileState::open;
  file.record_size = record_size;
}

// A failure of the transfer itself, or a record that did not move whole.
void store_transfer_result(const RecordFile& file, std::uint16_t failure, std::size_t done,
                           std::uint16_t short_number) {
  // The transfer's own failure goes before a short count. Without one, 7 bytes of an 8-byte record
  // store short_number, and a whole record stores nothing.
  if (failure != 0) {
    set_io_error(failure);
  } else if (done < file.record_size) {
    set_io_error(short_number);
  }
}

std::string cut_name(std::string_view name) {
  return std::string(name.substr(0, kMaxFileName));
}

}  // namespace

void bind_file(RecordFile& file, std::string_view name) {
  file.name = cut_name(name);
  file.state = FileState::closed;
  file.handle = kNoFile;
}

void open_record_file(RecordFile& file, std::uint16_t record_size) {
  if (!check_named(file)) return;
  close_if_open(file);
  FileHandle handle = kNoFile;
  std::uint16_t failure = open_existing_file(file.name, handle);
  std::string other_case;
  // Only a missing file starts the search for another spelling; other failures are reported as
  // they are.
  if (failure == error_number::file_not_found && find_name_ignoring_case(file.name, other_case)) {
    failure = open_existing_file(other_case, handle);
    // Later operations by name must reach the file that was opened, not the spelling that was
    // asked for.
    if (failure == 0) file.name = cut_name(other_case);
  }
  if (failure != 0) {
    set_io_error(failure);
    return;
  }
  become_open(file, handle, record_size);
}

void create_record_file(RecordFile& file, std::uint16_t record_size, const FileAccess& access) {
  if (!check_named(file)) return;
  close_if_open(file);
  FileHandle handle = kNoFile;
  std::uint16_t failure = create_new_file(file.name, handle, access);
  if (failure != 0) {
    set_io_error(failure);
    return;
  }
  become_open(file, handle, record_size);
}

void read_record(RecordFile& file, void* buffer) {
  if (!check_open(file)) return;
  std::size_t done = 0;
  std::uint16_t failure = read_bytes(file.handle, buffer, file.record_size, done);
  // At the end of the file done is 0, so that is a short read too.
  store_transfer_result(file, failure, done, error_number::short_read);
}

void write_record(RecordFile& file, const void* buffer) {
  if (!check_open(file)) return;
  std::size_t done = 0;
  std::uint16_t failure = write_bytes(file.handle, buffer, file.record_size, done);
  store_transfer_result(file, failure, done, error_number::short_write);
}

void flush_file(RecordFile& file) {
  if (!check_open(file)) return;
  store_io_result(flush_bytes(file.handle));
}

void close_file(RecordFile& file) {
  if (!check_open(file)) return;
  std::uint16_t failure = close_handle(file.handle);
  // The handle is given up even when closing failed, since its value may soon belong to another
  // file.
  file.handle = kNoFile;
  file.state = FileState::closed;
  store_io_result(failure);
}

// State and handle stay as they are, so erasing an open file does not close it.
void erase_file(RecordFile& file) { store_io_result(delete_file(file.name)); }

void rename_file(RecordFile& file, std::string_view new_name) {
  std::string target = cut_name(new_name);
  std::uint16_t failure = rename_file_never_replacing(file.name, target);
  if (failure != 0) {
    set_io_error(failure);
    return;
  }
  // Changed only on success, so after a failure the name still fits the file; replace_file keeps
  // the same rule.
  file.name = target;
}

void replace_file(RecordFile& file, std::string_view target) {
  std::string new_name = cut_name(target);
  std::uint16_t failure = replace_file_in_one_step(file.name, new_name);
  if (failure != 0) {
    set_io_error(failure);
    return;
  }
  file.name = new_name;
}

FileAccess file_access(const RecordFile& file) {
  // When the file is not open, this default value is returned, so a caller must look at the error
  // number before using it. The two identity functions return theirs in the same way on failure of
  // their checks or calls only as far as the number tells.
  FileAccess access;
  if (!check_open(file)) return access;
  store_io_result(read_file_access(file.handle, access));
  return access;
}

void give_access(RecordFile& file, const FileAccess& access) {
  if (!check_open(file)) return;
  store_io_result(give_file_access(file.handle, access));
}

FileIdentity file_identity(const RecordFile& file) {
  FileIdentity identity;
  if (!check_open(file)) return identity;
  store_io_result(read_file_identity(file.handle, identity));
  return identity;
}

FileIdentity named_file_identity(const RecordFile& file) {
  FileIdentity identity;
  store_io_result(read_named_identity_from_server(file.name, identity));
  return identity;
}
