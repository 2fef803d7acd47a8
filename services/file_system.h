// The file system as the record files and the save use it, one
// implementation per platform. Every operation returns 0 or the system's
// error number for its failure (error_numbers.h), mapped from the
// platform's own code in that platform's one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "services/file_access.h"
#include "services/file_handle.h"

// Opens the existing regular file of that name for reading and writing,
// never creating it: 2 when it is missing, 3 when a directory on its way
// is, 5 when it may not be written or is no regular file. Opening never
// waits for what the name stands for (a pipe, a device); where the system
// refuses the open while another program holds the file or replaces it,
// it tries again for a few seconds. Other programs may go on reading the
// file meanwhile.
std::uint16_t open_existing_file(const std::string& name, FileHandle& handle);

// Makes a new empty file of that name for reading and writing. A file
// already there is removed first and the new one made exclusively, so a
// link of that name is never followed. Until give_file_access the file
// gives nobody but the process more than access will give them (POSIX:
// file_access-posix.h), or it is made with the access list of access where
// that is known (Windows).
std::uint16_t create_new_file(const std::string& name, FileHandle& handle, const FileAccess& access = {});

// Moves up to size bytes at the current position; done tells how many
// moved, fewer than size only at the end of the file or on a full medium.
std::uint16_t read_bytes(FileHandle handle, void* bytes, std::size_t size, std::size_t& done);
std::uint16_t write_bytes(FileHandle handle, const void* bytes, std::size_t size,
                          std::size_t& done);

// Makes what was written durable on the device.
std::uint16_t flush_bytes(FileHandle handle);

// Closes the handle; it is gone afterwards even when a failure is reported.
std::uint16_t close_handle(FileHandle handle);

// Whether a file made by create_new_file may stay open through its own
// replace_file_in_one_step. While it is open no other file can take its
// number, and the file system still counts it open (what it does to a
// file as its last handle closes, setting its times, waits). False on
// Windows: the rename opens the file again, which its making shared with
// no other opening.
bool new_file_stays_open_through_its_rename();

// Deletes the file of that name.
std::uint16_t delete_file(const std::string& name);

// Gives the file a new name; never replaces a file (5 when the new name
// exists already).
std::uint16_t rename_file_never_replacing(const std::string& from, const std::string& to);

// Puts the file from in the place of to in one step: at every instant the
// name to holds the old file or the new one, and afterwards the new one is
// there for good. Where the system refuses it while another program
// has the old file open, it tries again for a few seconds.
std::uint16_t replace_file_in_one_step(const std::string& from, const std::string& to);

// A name in the same directory that differs from name only in letter case,
// where the platform tells names of different case apart; false when none.
bool find_name_ignoring_case(const std::string& name, std::string& found);

// Opens the board directory for flush_board_directory: kNoFile, and no
// failure, where the user may not read it (write and search permission
// without read); the rename is then as durable as the file system makes
// it.
std::uint16_t open_board_directory(FileHandle& directory);

// Makes the board directory's entries (a rename in it) durable by the
// handle open_board_directory gave, and closes it; kNoFile: nothing.
std::uint16_t flush_board_directory(FileHandle directory);

// Whether the board directory is sticky (as /tmp is): there only the owner
// of a file or of the directory may replace or remove the file. Never on
// Windows.
bool board_directory_is_sticky();
