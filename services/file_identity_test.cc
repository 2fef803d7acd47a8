// The identity of a file, as the save compares the Status.Dat it read
// under the lock with the one its name stands for just before the rename.
#include "services/record_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "services/io_error.h"
#include "services/lock.h"
#include "tests/test_directory.h"

namespace {

// The file read under the lock, and what the name stands for later.
FileIdentity identity_when_read(RecordFile& file) {
  bind_file(file, "Status.Dat");
  open_record_file(file, 8);
  FileIdentity read = file_identity(file);
  close_file(file);
  return read;
}

TEST_F(RecordFileTest, TheNameStandsForTheFileReadUntilAnotherIsPutInItsPlaceOrItIsWrittenTo) {
  struct Case {
    const char* what;
    void (*meanwhile)();
    bool same;
  };
  const Case cases[] = {
      {"nothing", [] {}, true},
      {"read by another program", [] { read_file("Status.Dat"); }, true},
      {"another file renamed into its place",
       [] {
         write_file("Status.New", "ABCDEFGH");
         std::remove("Status.Dat");
         std::rename("Status.New", "Status.Dat");
       },
       false},
      {"written in place, same size",
       [] {
         std::fstream in_place("Status.Dat", std::ios::in | std::ios::out | std::ios::binary);
         in_place << "abcdefgh";
       },
       false},
      // A program that puts the modification time back after its write
      // cannot put back the status change time.
      {"written in place, its modification time put back",
       [] {
         auto written = std::filesystem::last_write_time("Status.Dat");
         std::fstream("Status.Dat", std::ios::in | std::ios::out | std::ios::binary) << "abcdefgh";
         std::filesystem::last_write_time("Status.Dat", written);
       },
       false},
      {"grown", [] { std::ofstream("Status.Dat", std::ios::app | std::ios::binary) << "+"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("Status.Dat", "ABCDEFGH");
    FileIdentity read = identity_when_read(file);
    EXPECT_EQ(take_io_error(), 0);
    c.meanwhile();
    FileIdentity now = named_file_identity(file);
    EXPECT_EQ(take_io_error(), 0);
    EXPECT_EQ(same_file_unchanged(read, now), c.same);
  }
}

TEST_F(RecordFileTest, TheIdentityOfANameThatIsGoneGivesTheFailure) {
  write_file("Status.Dat", "ABCDEFGH");
  identity_when_read(file);
  EXPECT_EQ(take_io_error(), 0);
  std::remove("Status.Dat");
  named_file_identity(file);
  EXPECT_EQ(take_io_error(), 2);
  RecordFile closed;
  bind_file(closed, "Status.Dat");
  file_identity(closed);
  EXPECT_EQ(take_io_error(), 103);
}

// The lock, asked again just before the rename, is still the save's, as
// often as it is asked; without a lock there is nothing to lose.
TEST_F(RecordFileTest, TheSaveLockIsStillHeldWhenAskedAgain) {
  write_file("Status.Dat", "ABCDEFGH");
  ASSERT_EQ(take_save_lock("Status.Lck", "Status.Dat", [] { return false; }).failure, 0);
  EXPECT_EQ(confirm_save_lock(), 0);
  EXPECT_EQ(confirm_save_lock(), 0);
  let_go_of_save_lock();
  EXPECT_EQ(confirm_save_lock(), 0);
}
}  // namespace
