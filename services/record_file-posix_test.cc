// The record files on what POSIX systems have and Windows has not: FIFOs,
// symbolic links, names that differ only in letter case, permission bits.
#include "services/record_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "services/io_error.h"
#include "tests/test_directory.h"

namespace {

TEST_F(RecordFileTest, AFifoIsNoRecordFileAndTheOpenDoesNotWait) {
  mkfifo("Pipe", 0644);
  bind_file(file, "Pipe");
  open_record_file(file, kSize);  // must not wait for a writer
  // The same number that opening a directory gives.
  EXPECT_EQ(take_io_error(), 5);
}

TEST_F(RecordFileTest, CreateNeverFollowsALink) {
  write_file("Target", "keep me");
  // Were this link followed, the record written below would land in Target.
  symlink("Target", "Status.Tmp");
  bind_file(file, "Status.Tmp");
  create_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 0);
  write_record(file, "ABCDEFGH");
  close_file(file);
  EXPECT_EQ(read_file("Target"), "keep me");
  // The link itself gave way to a regular file of its name.
  EXPECT_FALSE(std::filesystem::is_symlink("Status.Tmp"));
  EXPECT_EQ(read_file("Status.Tmp"), "ABCDEFGH");
}

TEST_F(RecordFileTest, AnOpenFindsANameThatDiffersOnlyInLetterCase) {
  // The two spellings are different names only on a file system that tells letter case apart.
  write_file("STATUS.DAT", "ABCDEFGH");
  bind_file(file, "Status.Dat");
  open_record_file(file, kSize);
  EXPECT_EQ(take_io_error(), 0);
  // The file takes the name found, so a later erase or rename by name reaches the file that was
  // opened.
  EXPECT_EQ(file.name, "STATUS.DAT");

  // Now both spellings exist, and the exact one must win although the other would match too.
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
  // Created without the old file's access, so the right bits at the end can only come from
  // give_access.
  create_record_file(copy, kSize);
  give_access(copy, access);
  EXPECT_EQ(take_io_error(), 0);
  struct stat st;
  ASSERT_EQ(stat("New", &st), 0);
  // The mask drops the file type, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}
}  // namespace
