#include "services/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "services/io_error.h"
#include "services/test_directory.h"

namespace {

constexpr std::uint16_t kSize = 8;

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override { pending_io_error = 0; }
  ScratchDirectory dir;
  RecordFile file;
  char buffer[kSize] = {};
};

TEST_F(RecordFileTest, OpenReportsWhyAFileCannotBeOpened) {
  bind_file(file, "Status.Dat");
  open_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 2);
  EXPECT_EQ(take_io_error(), 0);
  EXPECT_EQ(file.state, FileState::closed);

  bind_file(file, "nowhere/Status.Dat");
  open_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 3);

  mkdir("Folder", 0755);
  bind_file(file, "Folder");
  open_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 5);

  mkfifo("Pipe", 0644);
  bind_file(file, "Pipe");
  open_record_file(file, kSize);  // must not wait for a writer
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
  read_record(file, buffer);
  EXPECT_EQ(take_io_error(), 100);

  write_file("Short", "ABCDEFG");
  bind_file(file, "Short");
  open_record_file(file, kSize);
  read_record(file, buffer);
  EXPECT_EQ(take_io_error(), 100);
}

TEST_F(RecordFileTest, OperationsOnAClosedFileGive103) {
  write_file("Data", "ABCDEFGH");
  bind_file(file, "Data");
  read_record(file, buffer);
  EXPECT_EQ(take_io_error(), 103);
  write_record(file, buffer);
  EXPECT_EQ(take_io_error(), 103);
  open_record_file(file, kSize);
  close_file(file);
  EXPECT_EQ(take_io_error(), 0);
  close_file(file);
  EXPECT_EQ(take_io_error(), 103);
}

TEST_F(RecordFileTest, CreateLeavesAnEmptyNewFileAndNeverFollowsALink) {
  write_file("Status.Tmp", "old data that is longer");
  write_file("Target", "keep me");
  bind_file(file, "Status.Tmp");
  create_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 0);
  EXPECT_EQ(std::filesystem::file_size("Status.Tmp"), 0u);
  write_record(file, "12345678");
  close_file(file);
  EXPECT_EQ(read_file("Status.Tmp"), "12345678");

  std::filesystem::remove("Status.Tmp");
  symlink("Target", "Status.Tmp");
  create_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 0);
  write_record(file, "ABCDEFGH");
  close_file(file);
  EXPECT_EQ(read_file("Target"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink("Status.Tmp"));
  EXPECT_EQ(read_file("Status.Tmp"), "ABCDEFGH");

  std::filesystem::remove("Status.Tmp");
  mkdir("Status.Tmp", 0755);
  create_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 5);
}

TEST_F(RecordFileTest, RenameNeverReplacesButReplaceDoes) {
  write_file("A", "first");
  write_file("B", "second");
  bind_file(file, "A");
  rename_file(file, "B");
  EXPECT_EQ(take_io_error(), 5);
  EXPECT_EQ(file.name, "A");
  EXPECT_EQ(read_file("A"), "first");
  EXPECT_EQ(read_file("B"), "second");

  rename_file(file, "C");
  EXPECT_EQ(take_io_error(), 0);
  EXPECT_EQ(file.name, "C");
  EXPECT_FALSE(std::filesystem::exists("A"));
  replace_file(file, "B");
  EXPECT_EQ(take_io_error(), 0);
  EXPECT_EQ(read_file("B"), "first");
  EXPECT_FALSE(std::filesystem::exists("C"));

  erase_file(file);
  EXPECT_EQ(take_io_error(), 0);
  erase_file(file);
  EXPECT_EQ(take_io_error(), 2);
}

TEST_F(RecordFileTest, AnOpenFindsANameThatDiffersOnlyInLetterCase) {
  write_file("STATUS.DAT", "ABCDEFGH");
  bind_file(file, "Status.Dat");
  open_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 0);
  EXPECT_EQ(file.name, "STATUS.DAT");

  write_file("Status.Dat", "exactly!");
  bind_file(file, "Status.Dat");
  open_record_file(file, kSize);
  read_record(file, buffer);
  EXPECT_EQ(file.name, "Status.Dat");
  EXPECT_EQ(std::string(buffer, kSize), "exactly!");
}

TEST_F(RecordFileTest, AccessCarriesThePermissionBitsOver) {
  write_file("Old", "ABCDEFGH");
  chmod("Old", 0640);
  bind_file(file, "Old");
  open_record_file(file, kSize);
  FileAccess access = file_access(file);
  RecordFile copy;
  bind_file(copy, "New");
  create_record_file(copy, kSize);
  give_access(copy, access);
  EXPECT_EQ(take_io_error(), 0);
  struct stat st;
  ASSERT_EQ(stat("New", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(RecordFileTest, LongNamesAreCutTo79Characters) {
  bind_file(file, std::string(100, 'n'));
  EXPECT_EQ(file.name, std::string(79, 'n'));
}

}  // namespace
