/*
 * Exercises record files on real files in a scratch directory and takes the pending error number
 * after the steps under test. The fixture supplies the file, the buffer and the record size of 8,
 * which the eight-letter contents match.
 */
#include "services/record_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "services/io_error.h"
#include "tests/test_directory.h"

namespace {

TEST_F(RecordFileTest, OpenReportsWhyAFileCannotBeOpened) {
  bind_file(file, "Status.Dat");
  open_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 2);
  // Taking the number clears it, so one failure is not seen twice.
  EXPECT_EQ(take_io_error(), 0);
  // A failed open keeps the name, so the file can be opened again without another bind_file.
  EXPECT_EQ(file.state, FileState::closed);

  // A missing directory in the name has its own number, apart from that of a missing file.
  bind_file(file, "nowhere/Status.Dat");
  open_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 3);

  std::filesystem::create_directory("Folder");
  bind_file(file, "Folder");
  open_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 5);

  RecordFile unnamed;
  open_record_file(unnamed, kSize);
  EXPECT_EQ(take_io_error(), 102);
}

TEST_F(RecordFileTest, ReadsWholeRecordsAndReportsAShortOne) {
  write_file("Data", "ABCDEFGH");
  bind_file(file, "Data");
  open_record_file(file, kSize);
  read_record(file, buffer);
  EXPECT_EQ(take_io_error(), 0);
  EXPECT_EQ(std::string(buffer, kSize), "ABCDEFGH");
  // Nothing is left after the only record, and that counts as a short read.
  read_record(file, buffer);
  EXPECT_EQ(take_io_error(), 100);

  // Seven bytes of eight give the same number as none at all.
  write_file("Short", "ABCDEFG");
  bind_file(file, "Short");
  open_record_file(file, kSize);
  read_record(file, buffer);
  EXPECT_EQ(take_io_error(), 100);
}

TEST_F(RecordFileTest, OperationsOnAClosedFileGive103) {
  write_file("Data", "ABCDEFGH");
  bind_file(file, "Data");
  // Bound but never opened.
  read_record(file, buffer);
  EXPECT_EQ(take_io_error(), 103);
  write_record(file, buffer);
  EXPECT_EQ(take_io_error(), 103);
  open_record_file(file, kSize);
  close_file(file);
  EXPECT_EQ(take_io_error(), 0);
  // Closing needs an open file as well, so a second close is an error, not a no-op.
  close_file(file);
  EXPECT_EQ(take_io_error(), 103);
}

TEST_F(RecordFileTest, CreateLeavesAnEmptyNewFileAndADirectoryGives5) {
  write_file("Status.Tmp", "old data that is longer");
  write_file("Target", "keep me");
  bind_file(file, "Status.Tmp");
  create_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 0);
  // The old 23 bytes are gone before the first write; had they only been overwritten, their tail
  // would follow the 8-byte record.
  EXPECT_EQ(std::filesystem::file_size("Status.Tmp"), 0u);
  write_record(file, "12345678");
  close_file(file);
  EXPECT_EQ(read_file("Status.Tmp"), "12345678");
  EXPECT_EQ(read_file("Target"), "keep me");

  std::filesystem::remove("Status.Tmp");
  // The file is closed but still bound, so the same name can now meet a directory, which create
  // must not remove.
  std::filesystem::create_directory("Status.Tmp");
  create_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 5);
}

TEST_F(RecordFileTest, RenameNeverReplacesButReplaceDoes) {
  write_file("A", "first");
  write_file("B", "second");
  bind_file(file, "A");
  rename_file(file, "B");
  EXPECT_EQ(take_io_error(), 5);
  // After the refusal the name and both files are as they were.
  EXPECT_EQ(file.name, "A");
  EXPECT_EQ(read_file("A"), "first");
  EXPECT_EQ(read_file("B"), "second");

  rename_file(file, "C");
  EXPECT_EQ(take_io_error(), 0);
  EXPECT_EQ(file.name, "C");
  EXPECT_FALSE(std::filesystem::exists("A"));
  // The file is named C by now; replacing moves it onto B and leaves it with that name.
  replace_file(file, "B");
  EXPECT_EQ(take_io_error(), 0);
  EXPECT_EQ(read_file("B"), "first");
  EXPECT_FALSE(std::filesystem::exists("C"));

  // Deletes B, the name that replace_file left; the second call then finds no file.
  erase_file(file);
  EXPECT_EQ(take_io_error(), 0);
  erase_file(file);
  EXPECT_EQ(take_io_error(), 2);
}

TEST_F(RecordFileTest, LongNamesAreCutTo79Characters) {
  bind_file(file, std::string(100, 'n'));
  // Written as 79 rather than kMaxFileName, so a change of the limit fails here.
  EXPECT_EQ(file.name, std::string(79, 'n'));
}

}  // namespace
