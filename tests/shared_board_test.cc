// A board shared by several users and several nodes: a save by one user
// keeps the file open to all who could use it before, the lock file has
// the status file's access, and the save lock holds for every member.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/harness.h"

namespace {

constexpr uid_t kSysop = 2000;
constexpr uid_t kCoSysop = 2001;
constexpr uid_t kHelper = 2002;
constexpr gid_t kBoardGroup = 3000;

std::vector<std::string> downloads(const std::string& files, const std::string& kbytes) {
  return tool_command("VELL-OUT", {files, kbytes});
}

// A board directory and Status.Dat owned by the sysop and shared with the
// board's group, as several users' nodes keep it.
void share_with_group(const ScratchBoard& board, mode_t file_mode) {
  ASSERT_EQ(chown(board.dir().c_str(), kSysop, kBoardGroup), 0);
  ASSERT_EQ(chmod(board.dir().c_str(), 0770), 0);
  ASSERT_EQ(chown(board.path("Status.Dat").c_str(), kSysop, kBoardGroup), 0);
  ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), file_mode), 0);
}

TEST(SharedBoard, AGroupMembersSaveKeepsTheGroupAndTheOwnersNextRunLands) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  share_with_group(board, 0660);

  ProcessEnd co_sysop = run_plain(board.dir(), as_user(kCoSysop, kCoSysop, {kBoardGroup}, downloads("1", "10")));
  ASSERT_EQ(co_sysop.status, 0) << co_sysop.output;
  struct stat st;
  ASSERT_EQ(stat(board.path("Status.Dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kBoardGroup);
  EXPECT_EQ(st.st_mode & 07777, 0660u);

  ProcessEnd sysop = run_plain(board.dir(), as_user(kSysop, kSysop, {kBoardGroup}, downloads("2", "20")));
  EXPECT_EQ(sysop.status, 0);
  EXPECT_EQ(sysop.output.find("could not find"), std::string::npos) << sysop.output;
  std::string after = board.read("Status.Dat");
  EXPECT_EQ(count_at(after, 5452), 13);
  EXPECT_EQ(kbytes_at(after, 5458), 1030);
}

TEST(SharedBoard, AMemberWhoMayNotListTheBoardDirectoryStillSaves) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  // The group may create and rename files in the directory, not list it.
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  share_with_group(board, 0660);
  ASSERT_EQ(chmod(board.dir().c_str(), 0730), 0);
  ProcessEnd co_sysop = run_plain(board.dir(), as_user(kCoSysop, kCoSysop, {kBoardGroup}, downloads("1", "10")));
  EXPECT_EQ(co_sysop.status, 0) << co_sysop.output;
  std::string after = board.read("Status.Dat");
  EXPECT_EQ(count_at(after, 5452), 11);
  EXPECT_EQ(kbytes_at(after, 5458), 1010);
  EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
}

TEST(SharedBoard, EveryoneWhoCouldOpenTheFileStillCanAfterAnotherUsersSave) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  // The helper may use the file through an access list entry of their own;
  // the sysop, owner of the old file, is in no group the co-sysop can give.
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  ASSERT_EQ(chmod(board.dir().c_str(), 0777), 0);
  ASSERT_EQ(chown(board.path("Status.Dat").c_str(), kSysop, kSysop), 0);
  ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), 0600), 0);
  ProcessEnd granted = run_plain(board.dir(), {"setfacl", "-m",
                                               "u:" + std::to_string(kCoSysop) + ":rw,u:" +
                                                   std::to_string(kHelper) + ":rw",
                                               board.path("Status.Dat")});
  ASSERT_EQ(granted.status, 0) << granted.output;

  struct Run {
    uid_t user;
    const char* files;
  };
  // Each run is by another user than the last, so every save is one the
  // saving user could not give back to the old owner.
  const Run runs[] = {{kCoSysop, "1"}, {kHelper, "2"}, {kSysop, "3"}, {kCoSysop, "4"}};
  int files = 10;
  for (const Run& run : runs) {
    SCOPED_TRACE("user " + std::to_string(run.user));
    ProcessEnd end = run_plain(board.dir(), as_user(run.user, run.user, {}, downloads(run.files, "0")));
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.output.find("could not find"), std::string::npos) << end.output;
    files += std::atoi(run.files);
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), files);
  }
  // Nobody else gained a right on the way.
  ProcessEnd stranger = run_plain(board.dir(), as_user(2003, 2003, {}, downloads("9", "0")));
  EXPECT_NE(stranger.output.find("could not find"), std::string::npos) << stranger.output;
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), files);
}

TEST(SharedBoard, NoOneGainsARightOnTheNewFile) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  const uid_t stranger = 2003;
  struct Case {
    const char* what;
    const char* directory_default;  // setfacl -d entries of the directory, or ""
    const char* file_entries;       // setfacl -m entries of Status.Dat, or ""
    uid_t saver;
    gid_t saver_group;
    gid_t stranger_group;  // shares the saver's group, or none
  };
  const Case cases[] = {
      // The old file has no access list; the directory's default one must
      // not come in with the new file.
      {"the directory's default access list", "u:2003:rw", "", 0, 0, stranger},
      // The co-sysop is not in the board's group, so the new file takes
      // theirs; its members had no right on the old file.
      {"the saver's own group", "", "u:2001:rw", kCoSysop, kCoSysop, kCoSysop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
    ASSERT_EQ(chown(board.path("Status.Dat").c_str(), kSysop, kBoardGroup), 0);
    ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), 0660), 0);
    if (c.directory_default[0] != '\0') {
      ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-d", "-m", c.directory_default, board.dir()}).status, 0);
    }
    if (c.file_entries[0] != '\0') {
      ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", c.file_entries, board.path("Status.Dat")}).status, 0);
    }
    ProcessEnd saved = run_plain(board.dir(), as_user(c.saver, c.saver_group, {}, downloads("1", "10")));
    ASSERT_EQ(saved.status, 0) << saved.output;
    ProcessEnd shut_out = run_plain(board.dir(), as_user(stranger, c.stranger_group, {}, downloads("9", "0")));
    EXPECT_NE(shut_out.output.find("could not find"), std::string::npos) << shut_out.output;
    ProcessEnd member = run_plain(board.dir(), as_user(kHelper, kHelper, {kBoardGroup}, downloads("2", "0")));
    EXPECT_EQ(member.output.find("could not find"), std::string::npos) << member.output;
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 13);
  }
}

// Two members' runs at once in a board directory that the group may write
// and search but not list (0730): the first is held at the start of its
// save, under the lock, while the second comes; the lock file, opened by
// its name, needs no listing, so the second waits and both amounts land.
TEST(SharedBoard, TwoMembersWhoMayNotListTheBoardDirectoryStillTakeTurnsAtTheLock) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  share_with_group(board, 0660);
  ASSERT_EQ(chmod(board.dir().c_str(), 0730), 0);
  ScratchBoard logs;
  std::string trace = logs.path("unlink.trace");
  ProcessEnd first_end{-1, ""};
  std::thread first([&] {
    first_end = run_plain(board.dir(), under_strace({"-e", "trace=unlink", "-e", "inject=unlink:delay_enter=2000000",
                                                     "-P", "Status.Tmp"},
                                                    as_user(kCoSysop, kCoSysop, {kBoardGroup}, downloads("1", "10")),
                                                    trace));
  });
  bool held = false;
  for (int i = 0; i < 1000 && !held; ++i) {
    held = logs.read("unlink.trace").find("unlink(") != std::string::npos;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ProcessEnd second = run_plain(board.dir(), as_user(kHelper, kHelper, {kBoardGroup}, downloads("2", "20")));
  first.join();
  ASSERT_TRUE(held) << "the first run was never held in its save";
  EXPECT_EQ(first_end.status, 0) << first_end.output;
  EXPECT_EQ(second.status, 0) << second.output;
  std::string after = board.read("Status.Dat");
  EXPECT_EQ(count_at(after, 5452), 13) << "an amount was lost";
  EXPECT_EQ(kbytes_at(after, 5458), 1030);
}

// The access list of a file as getfacl shows it, or "" when it cannot.
std::string access_list_of(const ScratchBoard& board, const std::string& name) {
  ProcessEnd shown = run_plain(board.dir(), {"getfacl", "--omit-header", "--numeric", board.path(name)});
  return shown.status == 0 ? shown.output : "";
}

// Whoever may replace Status.Dat may take the lock: the lock file a member
// makes has the owner, group, mode and access list that the new Status.Dat
// gets, and a user whose only right is an entry of that list saves.
TEST(SharedBoard, TheLockFileGetsTheAccessOfStatusDat) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  share_with_group(board, 0660);
  std::string helper = "u:" + std::to_string(kHelper) + ":rw";
  ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", helper + "x", board.dir()}).status, 0);
  ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", helper, board.path("Status.Dat")}).status, 0);

  ProcessEnd co_sysop = run_plain(board.dir(), as_user(kCoSysop, kCoSysop, {kBoardGroup}, downloads("1", "10")));
  ASSERT_EQ(co_sysop.status, 0) << co_sysop.output;
  struct stat status_file;
  struct stat lock_file;
  ASSERT_EQ(stat(board.path("Status.Dat").c_str(), &status_file), 0);
  ASSERT_EQ(stat(board.path("Status.Lck").c_str(), &lock_file), 0) << "no lock file";
  EXPECT_EQ(lock_file.st_uid, status_file.st_uid);
  EXPECT_EQ(lock_file.st_gid, kBoardGroup);
  EXPECT_EQ(lock_file.st_mode & 07777, status_file.st_mode & 07777);
  std::string list = access_list_of(board, "Status.Lck");
  EXPECT_NE(list.find("user:" + std::to_string(kHelper) + ":rw-"), std::string::npos) << list;
  EXPECT_EQ(list, access_list_of(board, "Status.Dat"));

  ProcessEnd by_entry = run_plain(board.dir(), as_user(kHelper, kHelper, {}, downloads("2", "20")));
  EXPECT_EQ(by_entry.status, 0) << by_entry.output;
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 13);
}

// A lock file that the saver may not open for writing, which an exclusive
// lock needs (one that another user made with a narrower mode): the run
// ends with 5 at the lock's step and saves nothing, where going on without
// the lock would lose other nodes' amounts unseen.
TEST(SharedBoard, ALockFileTheSaverMayNotWriteEndsTheRunWith5AndSavesNothing) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  ScratchBoard board;
  std::string before = status_record_bytes({{5452, 10}}, {{5458, 1000}});
  board.write("Status.Dat", before);
  share_with_group(board, 0660);
  board.write("Status.Lck", "");
  ASSERT_EQ(chown(board.path("Status.Lck").c_str(), kSysop, kSysop), 0);
  ASSERT_EQ(chmod(board.path("Status.Lck").c_str(), 0644), 0);
  ProcessEnd co_sysop = run_plain(board.dir(), as_user(kCoSysop, kCoSysop, {kBoardGroup}, downloads("1", "10")));
  EXPECT_EQ(co_sysop.status, 5) << co_sysop.output;
  EXPECT_NE(co_sysop.output.find("Runtime error 005 at 0000:0120.\r\n"), std::string::npos) << co_sysop.output;
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

// A member's run that fails while it gives the lock file it has just made
// the access of Status.Dat (here the change of mode fails; a node killed at
// that moment leaves the same): what it leaves behind shuts no one out, and
// the sysop's and another member's runs save.
TEST(SharedBoard, ALockFileWhoseMakingFailedShutsNoOneOut) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  share_with_group(board, 0660);
  ProcessEnd failed = run_plain(board.dir(), under_strace({"-e", "trace=fchmod", "-e", "inject=fchmod:error=EIO:when=1"},
                                                          as_user(kCoSysop, kCoSysop, {kBoardGroup}, downloads("1", "10"))));
  ASSERT_EQ(failed.status, 160) << failed.output;
  ProcessEnd sysop = run_plain(board.dir(), as_user(kSysop, kSysop, {kBoardGroup}, downloads("1", "10")));
  EXPECT_EQ(sysop.status, 0) << sysop.output;
  ProcessEnd helper = run_plain(board.dir(), as_user(kHelper, kHelper, {kBoardGroup}, downloads("2", "20")));
  EXPECT_EQ(helper.status, 0) << helper.output;
  std::string after = board.read("Status.Dat");
  EXPECT_EQ(count_at(after, 5452), 13) << "a member was shut out";
  EXPECT_EQ(kbytes_at(after, 5458), 1030);
}

}  // namespace
