// A board shared by several users and several nodes: a save by one user
// keeps the file open to all who could use it before, and to nobody else at
// any moment; rights a user had through a group end with their membership;
// the lock file has the status file's access, and the save lock holds for
// every member.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "tests/board_users.h"
#include "tests/lock_probes.h"
#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"
#include "tests/waits.h"

namespace {

// The board's users and group, whom the user database does not know.
const uid_t kSysop = made_up_id(2000);
const uid_t kCoSysop = made_up_id(2001);
const uid_t kHelper = made_up_id(2002);
const gid_t kBoardGroup = made_up_id(3000);

// A copy of the tool in a folder every user may enter: the build tree may
// lie in a folder that only its owner can enter, and the other users a test
// runs as must reach the tool.
std::string reachable_tool(const std::string& tool) {
  struct Folder {
    std::string path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "tally-tools-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) path = pattern;
      chmod(path.c_str(), 0755);
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Folder folder;
  static std::map<std::string, std::string> copies;
  auto found = copies.find(tool);
  if (found != copies.end()) return found->second;
  std::string copy = folder.path + "/" + std::filesystem::path(tool_path(tool)).filename().string();
  std::filesystem::copy_file(tool_path(tool), copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  return copies[tool] = copy;
}

std::vector<std::string> downloads(const std::string& files, const std::string& kbytes) {
  return program_command(reachable_tool("VELL-OUT"), {files, kbytes});
}

// Whether a run shows the not-found screen: the user may not open
// Status.Dat for reading and writing.
bool shut_out(const ProcessEnd& end) { return end.output.find("could not find") != std::string::npos; }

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

TEST(SharedBoard, AnOwnersSaveKeepsTheSetIdBits) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  // A save by a user without the right to keep set-id bits on a file they
  // write: the system takes them off at a write, so they must come after
  // the record.
  for (mode_t mode : {04660, 02670, 06660}) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    SCOPED_TRACE(octal);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
    share_with_group(board, mode);
    ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), mode), 0);
    ProcessEnd sysop = run_plain(board.dir(), as_user(kSysop, kSysop, {kBoardGroup}, downloads("1", "10")));
    ASSERT_EQ(sysop.status, 0) << sysop.output;
    struct stat st;
    ASSERT_EQ(stat(board.path("Status.Dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 11);
  }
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
  ProcessEnd stranger = run_plain(board.dir(), as_user(made_up_id(2003), made_up_id(2003), {}, downloads("9", "0")));
  EXPECT_NE(stranger.output.find("could not find"), std::string::npos) << stranger.output;
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), files);
}

TEST(SharedBoard, NoOneGainsARightOnTheNewFile) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  const uid_t stranger = made_up_id(2003);
  struct Case {
    const char* what;
    const char* directory_default;  // setfacl -d entries of the directory, or ""
    const char* file_entries;       // setfacl -m entries of Status.Dat, or ""
    uid_t saver;
    gid_t saver_group;
    gid_t stranger_group;  // shares the saver's group, or none
    mode_t file_mode;
    std::vector<gid_t> stranger_also;  // the stranger's other groups
  };
  const Case cases[] = {
      // The old file has no access list; the directory's default one must
      // not come in with the new file.
      {"the directory's default access list", "u:2003:rw", "", 0, 0, stranger, 0660, {}},
      // The co-sysop is not in the board's group, so the new file takes
      // theirs; its members had no right on the old file.
      {"the saver's own group", "", "u:2001:rw", kCoSysop, kCoSysop, kCoSysop, 0660, {}},
      // Everyone else may use the file, but an entry shuts out the members
      // of group 5000, the stranger among them, who is in the co-sysop's
      // group too: the new file's group must not let them in.
      {"a group entry that shuts its members out", "", "u:2001:rw,g:5000:-", kCoSysop, kCoSysop, kCoSysop, 0666,
       {made_up_id(5000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
    ASSERT_EQ(chown(board.path("Status.Dat").c_str(), kSysop, kBoardGroup), 0);
    ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), c.file_mode), 0);
    if (c.directory_default[0] != '\0') {
      ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-d", "-m", with_made_up_ids(c.directory_default), board.dir()}).status, 0);
    }
    if (c.file_entries[0] != '\0') {
      ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", with_made_up_ids(c.file_entries), board.path("Status.Dat")}).status, 0);
    }
    std::vector<std::string> stranger_run = as_user(stranger, c.stranger_group, c.stranger_also, downloads("9", "0"));
    ProcessEnd before = run_plain(board.dir(), stranger_run);
    ASSERT_NE(before.output.find("could not find"), std::string::npos) << "a right before: " << before.output;
    ProcessEnd saved = run_plain(board.dir(), as_user(c.saver, c.saver_group, {}, downloads("1", "10")));
    ASSERT_EQ(saved.status, 0) << saved.output;
    ProcessEnd shut_out = run_plain(board.dir(), stranger_run);
    EXPECT_NE(shut_out.output.find("could not find"), std::string::npos) << shut_out.output;
    ProcessEnd member = run_plain(board.dir(), as_user(kHelper, kHelper, {kBoardGroup}, downloads("2", "0")));
    EXPECT_EQ(member.output.find("could not find"), std::string::npos) << member.output;
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 13);
  }
}

// Someone who keeps trying to open a file: a process of its own, as the
// user uid with primary group gid and no other, until it is stopped.
class Intruder {
 public:
  Intruder(const std::string& path, uid_t uid, gid_t gid) {
    if (pipe2(report_, O_CLOEXEC) != 0) return;
    pid_ = fork_dying_with_test();
    if (pid_ == 0) {
      close(report_[0]);
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
      // The change of user cleared the signal that ends it with the test.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(2);
      for (;;) {
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        char got = 'w';
        if (fd < 0) {
          fd = open(path.c_str(), O_RDONLY | O_NOCTTY);
          got = 'r';
        }
        if (fd >= 0) {
          [[maybe_unused]] ssize_t n = ::write(report_[1], &got, 1);
          _exit(1);
        }
      }
    }
    close(report_[1]);
  }
  ~Intruder() { stop(); }
  // Stops it; what it opened the file for ("w" reading and writing, "r"
  // reading), or "" when it never got a handle.
  std::string stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      char got = 0;
      if (::read(report_[0], &got, 1) == 1) result_ = std::string(1, got);
      close(report_[0]);
    }
    return result_;
  }
  bool started() const { return pid_ > 0; }

 private:
  int report_[2] = {-1, -1};
  pid_t pid_ = -1;
  std::string result_;
};

// Native only: it drives strace.
TEST(SharedBoard, NoOneButTheSaverCanOpenStatusTmpWhileItsRightsAreGiven) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  // The saver's primary group is one the board does not know; someone else
  // in it may not use the board. Each step that changes the new file's
  // rights is held up while that someone tries to open it.
  const gid_t saver_group = made_up_id(2005);
  const uid_t outsider = made_up_id(2003);
  struct Case {
    const char* step;
    const char* file_entries;       // setfacl -m entries of Status.Dat, or ""
    const char* directory_default;  // setfacl -d -m entries of the directory, or ""
    bool saver_keeps_the_group = true;
    mode_t file_mode = 0660;
    bool outsider_in_the_boards_group = false;  // else in the saver's primary group
    bool outsider_owns_the_old_file = false;     // else the sysop does
    const char* outsider_may_open = "";          // as Intruder::stop() tells it
  };
  const Case cases[] = {
      // No access list: the new file, made in the saver's primary group,
      // is given the board's group. Until then it must let neither that
      // group in, which the old file's group bits are for, nor the board's
      // group, which the bits for everyone else would let in.
      {"fchown", "", ""},
      {"fchown", "", "", true, 0606, true},
      // With an access list the group bits are its mask: the board's group,
      // shut out by its entry, must not get what everyone else may do.
      {"fchown", "u:2002:rw,g::-", "", true, 0664, true},
      // An old owner, whom the saver cannot give the new file, with fewer
      // rights than everyone else: the new file lets them read, as the
      // old one did, and no more, before its list and after it.
      {"fchown", "", "", true, 0466, false, true, "r"},
      // An entry of the helper's own, so that the save gives an access list.
      {"fchown", "u:2002:rw", ""},
      {"fsetxattr", "u:2002:rw", ""},
      {"fchmod", "u:2002:rw", ""},
      // The directory's default list names the outsider: the new file
      // comes with it, and the save takes it off again.
      {"fremovexattr", "", "u:2003:rw"},
      {"fchmod", "", "u:2003:rw"},
      // A saver outside the board's group: the new file keeps the saver's
      // group, which the outsider is in, and the board's group gets an
      // entry; the permission bits, which would let the saver's group in
      // until the list is there, come after it.
      {"fsetxattr", "u:2002:rw", "", false},
  };
  for (const Case& c : cases) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.file_mode));
    SCOPED_TRACE(std::string(c.step) + ", " + mode + (c.file_entries[0] != '\0' ? ", the file's list" : "") +
                 (c.directory_default[0] != '\0' ? ", the directory's default list" : "") +
                 (c.saver_keeps_the_group ? "" : ", a saver outside the board's group") +
                 (c.outsider_in_the_boards_group ? ", an outsider in the board's group" : "") +
                 (c.outsider_owns_the_old_file ? ", the outsider the old file's owner" : ""));
    const gid_t outsider_group = c.outsider_in_the_boards_group ? kBoardGroup : saver_group;
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
    ASSERT_EQ(chown(board.dir().c_str(), kSysop, kBoardGroup), 0);
    ASSERT_EQ(chmod(board.dir().c_str(), 0775), 0);
    ASSERT_EQ(chown(board.path("Status.Dat").c_str(), c.outsider_owns_the_old_file ? outsider : kSysop, kBoardGroup), 0);
    ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), c.file_mode), 0);
    if (c.file_entries[0] != '\0') {
      ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", with_made_up_ids(c.file_entries), board.path("Status.Dat")}).status, 0);
    }
    if (c.directory_default[0] != '\0') {
      ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-d", "-m", with_made_up_ids(c.directory_default), board.dir()}).status, 0);
    }
    ScratchBoard logs;
    std::string trace = logs.path("trace");
    Intruder intruder(board.path("Status.Tmp"), outsider, outsider_group);
    ASSERT_TRUE(intruder.started());
    // No mask of the user's: the new file is made as the tool asks.
    mode_t umask_before = umask(0);
    ProcessEnd saved = run_plain(
        board.dir(), under_strace({"-e", "trace=" + std::string(c.step), "-e",
                                   "inject=" + std::string(c.step) + ":delay_enter=400000"},
                                  as_user(kSysop, saver_group, c.saver_keeps_the_group ? std::vector<gid_t>{kBoardGroup}
                                                                                       : std::vector<gid_t>{saver_group},
                                          downloads("1", "10")),
                                  trace));
    umask(umask_before);
    EXPECT_EQ(intruder.stop(), c.outsider_may_open) << "the outsider opened Status.Tmp";
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_NE(logs.read("trace").find("(DELAYED)"), std::string::npos) << "the step was never taken";
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 11);
    EXPECT_TRUE(shut_out(run_plain(board.dir(), as_user(outsider, outsider_group, {}, downloads("9", "0")))));
    if (c.file_entries[0] != '\0') {
      // The helper, who may not make files in the board directory, still
      // may open the status file for reading and writing.
      ProcessEnd helper =
          run_plain(board.dir(), as_user(kHelper, kHelper, {}, {"sh", "-c", "exec 3<>Status.Dat"}));
      EXPECT_EQ(helper.status, 0) << helper.output;
    }
    EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
  }
}

TEST(SharedBoard, RightsMaskedOnTheOldFileStayMaskedOnTheNewOne) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  // The mask lets the helper's entry and the board's group read only. The
  // sysop, not in the board's group, cannot keep it: the new file's list
  // names the board's group and the helper, with the rights they had.
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  ASSERT_EQ(chown(board.path("Status.Dat").c_str(), kSysop, kBoardGroup), 0);
  ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), 0660), 0);
  ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", with_made_up_ids("u:2002:rw,g::rw,m::r"), board.path("Status.Dat")}).status, 0);
  ProcessEnd saved = run_plain(board.dir(), as_user(kSysop, kSysop, {}, downloads("1", "10")));
  ASSERT_EQ(saved.status, 0) << saved.output;
  struct Reader {
    const char* who;
    uid_t user;
    std::vector<gid_t> groups;
  };
  for (const Reader& reader : {Reader{"the helper's entry", kHelper, {}},
                               Reader{"the board's group", kCoSysop, {kBoardGroup}}}) {
    SCOPED_TRACE(reader.who);
    EXPECT_TRUE(shut_out(run_plain(board.dir(), as_user(reader.user, reader.user, reader.groups,
                                                        downloads("5", "0")))));
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 11);
  }
  // They may still read it.
  ProcessEnd read = run_plain(board.dir(), as_user(kHelper, kHelper, {}, {"cat", board.path("Status.Dat")}));
  EXPECT_EQ(read.status, 0) << read.output;
}

TEST(SharedBoard, RightsFromTheGroupEndWhenTheUserLeavesIt) {
  if (getuid() != 0) GTEST_SKIP() << "making users needs root, as CI has";
  RealUsers users({"a", "b"});
  ASSERT_TRUE(users.made()) << "useradd or groupadd failed";
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  ASSERT_EQ(chown(board.path("Status.Dat").c_str(), users.uid(0), users.gid()), 0);
  ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), 0660), 0);
  // Each saves in turn: neither can give the file back to the other, whose
  // rights come from the group.
  for (std::size_t saver : {1, 0}) {
    SCOPED_TRACE(users.name(saver));
    ProcessEnd saved = run_plain(board.dir(), users.as(saver, downloads("1", "10")));
    ASSERT_EQ(saved.status, 0) << saved.output;
  }
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 12);
  ASSERT_EQ(run_plain("/", {"gpasswd", "-d", users.name(1), users.group_name()}).status, 0);
  ProcessEnd left = run_plain(board.dir(), users.as(1, downloads("5", "0")));
  EXPECT_TRUE(shut_out(left)) << "the user who left the group still saves: " << left.output;
  ProcessEnd stayed = run_plain(board.dir(), users.as(0, downloads("1", "0")));
  EXPECT_FALSE(shut_out(stayed)) << stayed.output;
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 13);
}

TEST(SharedBoard, AnOldOwnerWhomNoGroupGivesTheirRightsKeepsThemByAnEntry) {
  if (getuid() != 0) GTEST_SKIP() << "making users needs root, as CI has";
  // The owner is a real user, so the save asks for their groups: an entry
  // of their own may be left out only where a group on the new file gives
  // them exactly what they had. The other user saves through an entry of
  // their own, as a process of the group given (an empty list: their
  // database groups).
  RealUsers users({"a", "b"});
  ASSERT_TRUE(users.made()) << "useradd or groupadd failed";
  struct Case {
    const char* what;
    gid_t file_group;  // 0: the users' group
    mode_t file_mode;
    gid_t saver_group;  // 0: the saver's own, with the groups the database gives
    bool owner_saves;   // false: the owner may only read, before and after
    bool group_entry_reads = false;  // an entry of the users' group that only reads
  };
  const Case cases[] = {
      // The owner's group stays on the file, but it may only read.
      {"the file's group gives the owner less", 0, 0640, 0, true},
      // Neither the old group nor the saver's is one of the owner's.
      {"no group on the new file is the owner's", made_up_id(2999), 0600, made_up_id(2998), true},
      // The owner may only read, less than the mask lets the group class
      // give, and less than their group may: their entry gives no more.
      {"the owner's own rights narrower than the mask's", 0, 0460, 0, false},
      // The owner may only write: the save gives them no read.
      {"the owner may only write", 0, 0260, 0, false},
      // The same, with another group entry of the owner's that gives
      // just what they had: the file's group still gives them more.
      {"the owner's own rights narrower than the mask's, one group entry giving as much", 0, 0460, 0, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
    ASSERT_EQ(chmod(board.dir().c_str(), 0777), 0);
    ASSERT_EQ(chown(board.path("Status.Dat").c_str(), users.uid(0), c.file_group != 0 ? c.file_group : users.gid()),
              0);
    ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), c.file_mode), 0);
    ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", "u:" + std::to_string(users.uid(1)) + ":rw",
                                      board.path("Status.Dat")})
                  .status,
              0);
    if (c.group_entry_reads) {
      ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", "g:" + std::to_string(users.gid()) + ":r",
                                        board.path("Status.Dat")})
                    .status,
                0);
    }
    ProcessEnd saved = run_plain(board.dir(), c.saver_group != 0
                                                  ? as_user(users.uid(1), c.saver_group, {}, downloads("1", "10"))
                                                  : users.as(1, downloads("1", "10")));
    ASSERT_EQ(saved.status, 0) << saved.output;
    ProcessEnd owner = run_plain(board.dir(), users.as(0, downloads("2", "0")));
    if (c.owner_saves) {
      EXPECT_FALSE(shut_out(owner)) << "the owner lost a right: " << owner.output;
      EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 13);
    } else {
      EXPECT_TRUE(shut_out(owner)) << "the owner gained a right: " << owner.output;
      EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 11);
    }
  }
}

// Two members' runs at once in a board directory that the group may write
// and search but not list (0730): the first is held at the start of its
// save, under the lock, while the second comes; the lock file, opened by
// its name, needs no listing, so the second waits and both amounts land.
// Native only: it drives strace.
TEST(SharedBoard, TwoMembersWhoMayNotListTheBoardDirectoryStillTakeTurnsAtTheLock) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  share_with_group(board, 0660);
  ASSERT_EQ(chmod(board.dir().c_str(), 0730), 0);
  ScratchBoard logs;
  std::string trace = logs.path("openat.trace");
  ProcessEnd first_end{-1, ""};
  std::thread first([&] {
    first_end = run_plain(board.dir(), under_strace({"-e", "trace=openat", "-e", "inject=openat:delay_enter=2000000",
                                                     "-P", "Status.Tmp"},
                                                    as_user(kCoSysop, kCoSysop, {kBoardGroup}, downloads("1", "10")),
                                                    trace));
  });
  bool held = false;
  for (int i = 0; i < 1000 && !held; ++i) {
    held = logs.read("openat.trace").find("openat(") != std::string::npos;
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

// A board shared with the group (0660), where the helper, in no group of
// the board's, may use Status.Dat by an access list entry of their own.
void share_with_group_and_helper(const ScratchBoard& board) {
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  share_with_group(board, 0660);
  std::string helper = "u:" + std::to_string(kHelper) + ":rw";
  ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", helper + "x", board.dir()}).status, 0);
  ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", helper, board.path("Status.Dat")}).status, 0);
}

// Whoever may replace Status.Dat may take the lock: the lock file a member
// makes has the owner, group, mode and access list that the new Status.Dat
// gets, and a user whose only right is an entry of that list saves.
TEST(SharedBoard, TheLockFileGetsTheAccessOfStatusDat) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  ScratchBoard board;
  share_with_group_and_helper(board);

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

// The access list of Status.Dat that cannot be read when the lock file is
// to be made (here the first read of it fails): the run ends at the lock's
// step, and makes no lock file without the list's entries, which would shut
// out for good a user whose right is such an entry; that user's run then
// makes it, and saves.
// Native only: it drives strace.
TEST(SharedBoard, AnAccessListThatCannotBeReadMakesNoLockFileWithoutItsEntries) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  ScratchBoard board;
  share_with_group_and_helper(board);
  ProcessEnd failed = run_plain(board.dir(), under_strace({"-e", "trace=fgetxattr", "-e", "inject=fgetxattr:error=EIO:when=1"},
                                                          as_user(kCoSysop, kCoSysop, {kBoardGroup}, downloads("1", "10"))));
  EXPECT_EQ(failed.status, 161) << failed.output;
  EXPECT_NE(failed.output.find("Runtime error 161 at 0000:0120.\r\n"), std::string::npos) << failed.output;
  ProcessEnd by_entry = run_plain(board.dir(), as_user(kHelper, kHelper, {}, downloads("2", "20")));
  EXPECT_EQ(by_entry.status, 0) << by_entry.output;
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 12);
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
// Native only: it drives strace.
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

namespace {

// The lock file is for those who may replace Status.Dat: who may only read
// it may not open the lock file, where a shared lock of theirs would keep
// every save waiting.
TEST(SharedBoard, TheLockFileMayBeReadOnlyByThoseWhoMayWriteStatusDat) {
  struct Case {
    mode_t status_mode;
    mode_t lock_mode;
  };
  for (const Case& c : {Case{0664, 0660}, Case{0644, 0600}, Case{0666, 0666}, Case{0640, 0600}, Case{0620, 0620}}) {
    SCOPED_TRACE("Status.Dat " + std::to_string(c.status_mode));
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
    ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), c.status_mode), 0);
    ProcessEnd saved = run_plain(board.dir(), downloads("1", "10"));
    ASSERT_EQ(saved.status, 0) << saved.output;
    struct stat lock_file;
    ASSERT_EQ(stat(board.path("Status.Lck").c_str(), &lock_file), 0) << "no lock file";
    EXPECT_EQ(lock_file.st_mode & 07777, c.lock_mode);
  }
}

// The same holds for those whom the access list lets only read: a user or
// group entry without the write right gives no right on the lock file.
TEST(SharedBoard, AnAccessListEntryThatOnlyReadsGivesNoRightOnTheLockFile) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  const uid_t reader = made_up_id(2003);
  const gid_t readers = made_up_id(5000);
  struct Case {
    const char* entries;  // setfacl -m entries of Status.Dat
    std::vector<gid_t> reader_groups;
  };
  // The last: a writing entry that the mask leaves reading only.
  for (const Case& c : {Case{"u:2003:r", {}}, Case{"g:5000:r", {readers}}, Case{"u:2003:rw,m:r", {}}}) {
    SCOPED_TRACE(c.entries);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
    ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), 0660), 0);
    ProcessEnd granted = run_plain(board.dir(), {"setfacl", "-m", with_made_up_ids(c.entries), board.path("Status.Dat")});
    ASSERT_EQ(granted.status, 0) << granted.output;
    // The reader may read Status.Dat, as the entry says.
    ProcessEnd read = run_plain(board.dir(), as_user(reader, reader, c.reader_groups, {"cat", board.path("Status.Dat")}));
    ASSERT_EQ(read.status, 0) << read.output;
    ProcessEnd saved = run_plain(board.dir(), downloads("1", "10"));
    ASSERT_EQ(saved.status, 0) << saved.output;
    ProcessEnd opened = run_plain(board.dir(), as_user(reader, reader, c.reader_groups, {"cat", board.path("Status.Lck")}));
    EXPECT_NE(opened.status, 0) << "a reader of Status.Dat could open the lock file";
  }
}

// The saver's own group, named in the old file's access list, keeps what
// that entry gave its members when it becomes the new file's group, however
// little another group's entry gives.
TEST(SharedBoard, TheSaversGroupKeepsWhatItsOwnEntryGaveItsMembers) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  const gid_t savers_group = made_up_id(2005);
  const uid_t member = made_up_id(2010);
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  ASSERT_EQ(chmod(board.dir().c_str(), 0777), 0);
  ASSERT_EQ(chown(board.path("Status.Dat").c_str(), kSysop, kBoardGroup), 0);
  ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), 0660), 0);
  ProcessEnd granted = run_plain(board.dir(), {"setfacl", "-m", with_made_up_ids("u:2001:rw,g:2005:rw,g:5000:-"), board.path("Status.Dat")});
  ASSERT_EQ(granted.status, 0) << granted.output;
  ProcessEnd saved = run_plain(board.dir(), as_user(kCoSysop, savers_group, {}, downloads("1", "0")));
  ASSERT_EQ(saved.status, 0) << saved.output;
  ProcessEnd members_save = run_plain(board.dir(), as_user(member, savers_group, {}, downloads("2", "0")));
  EXPECT_EQ(members_save.status, 0) << members_save.output;
  EXPECT_EQ(members_save.output.find("could not find"), std::string::npos) << members_save.output;
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 13);
}

// Where the unnamed file cannot be linked into place (no /proc to link it
// by), the lock file is made under a name of the run's own and linked, or,
// where no file can be linked, by its name, with the same access; one whose
// access could not be given goes again, and so does the file of the run's
// own name, linked or not: nothing else is left in the board directory.
// Native only: it drives strace.
TEST(SharedBoard, WithoutTheUnnamedWayTheLockFileIsMadeByItsNameWithTheSameAccess) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  struct Case {
    const char* what;
    std::vector<std::string> injected;
    int status;
    bool lock_file_left;
  };
  const Case cases[] = {
      {"no /proc: a name of its own", {"-e", "inject=linkat:error=ENOENT:when=1"}, 0, true},
      {"no links: by its name", {"-e", "inject=linkat:error=ENOENT"}, 0, true},
      {"no /proc, and the mode of the file of its own name cannot be given",
       {"-e", "inject=linkat:error=ENOENT", "-e", "inject=fchmod:error=EIO:when=2"},
       160,
       false},
      {"no links, and the mode of the file made by its name cannot be given",
       {"-e", "inject=linkat:error=ENOENT", "-e", "inject=fchmod:error=EIO:when=3"},
       160,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
    share_with_group(board, 0660);
    std::vector<std::string> options = {"-e", "trace=linkat,fchmod"};
    options.insert(options.end(), c.injected.begin(), c.injected.end());
    ProcessEnd end = run_plain(board.dir(), under_strace(options, as_user(kCoSysop, kCoSysop, {kBoardGroup},
                                                                          downloads("1", "10"))));
    EXPECT_EQ(end.status, c.status) << end.output;
    std::vector<std::string> left{"Status.Dat"};
    if (c.lock_file_left) left.push_back("Status.Lck");
    EXPECT_EQ(board.names(), left);
    if (!c.lock_file_left) continue;
    struct stat status_file;
    struct stat lock_file;
    ASSERT_EQ(stat(board.path("Status.Dat").c_str(), &status_file), 0);
    ASSERT_EQ(stat(board.path("Status.Lck").c_str(), &lock_file), 0);
    EXPECT_EQ(lock_file.st_gid, kBoardGroup);
    EXPECT_EQ(lock_file.st_mode & 07777, status_file.st_mode & 07777);
  }
}

// Two members making the lock file at the same instant where no file can
// be linked: the second finds the name missing, and then, as it makes the
// file by its name, there, made by the first meanwhile; it opens that one
// and takes its turn at the lock, and both amounts land.
// Native only: it drives strace.
TEST(SharedBoard, TwoMembersMakingTheLockFileByItsNameAtOnceTakeTurns) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  share_with_group(board, 0660);
  ScratchBoard logs;
  // The second stops once its file of its own name could not be linked
  // (as it removes that file), before it makes the lock file by its name.
  PtySession second(board.dir(),
                    under_strace({"-e", "trace=linkat,unlink,unlinkat", "-e", "inject=linkat:error=ENOENT", "-e",
                                  "inject=unlink,unlinkat:signal=SIGSTOP:when=1"},
                                 as_user(kHelper, kHelper, {kBoardGroup}, downloads("2", "20")), logs.path("second")));
  bool stopped = second.wait_until([&] { return logs.read("second").find("stopped by SIGSTOP") != std::string::npos; });
  pid_t held = child_of(second.pid());
  // A stopped run that its tracer left behind would stay for good.
  std::unique_ptr<pid_t, void (*)(pid_t*)> ends_the_held(&held, [](pid_t* run) {
    if (*run > 0) kill(*run, SIGKILL);
  });
  ASSERT_TRUE(stopped && held > 0) << "the second run never came to its removal:\n" << logs.read("second");
  EXPECT_FALSE(board.exists("Status.Lck"));
  ProcessEnd first = run_plain(board.dir(), under_strace({"-e", "inject=linkat:error=ENOENT"},
                                                         as_user(kCoSysop, kCoSysop, {kBoardGroup},
                                                                 downloads("1", "10"))));
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(board.exists("Status.Lck"));
  // A third node's save holds the lock as the second goes on: the second
  // waits for it in the kernel's list of locks, and saves once it is let go.
  HeldSaveLock third_node(board);
  ASSERT_TRUE(third_node.held()) << "the lock holder never took the lock";
  kill(held, SIGCONT);
  EXPECT_TRUE(second.wait_until([&] { return lock_lines_on(board.path("Status.Lck"), true) == 1; }))
      << "the second run never waited for the lock:\n" << second.screen_text();
  third_node.release();
  EXPECT_EQ(second.wait_exit(), 0) << second.screen_text();
  held = 0;
  std::string after = board.read("Status.Dat");
  EXPECT_EQ(count_at(after, 5452), 13) << "an amount was lost";
  EXPECT_EQ(kbytes_at(after, 5458), 1030);
}

}  // namespace

namespace {

// Where the lock file cannot be made unnamed and linked by /proc, it is made
// under a name of the run's own and linked to Status.Lck once its access is
// final: a member's run killed while it gives that access leaves no lock
// file that shuts the others out.
// Native only: it drives strace.
TEST(SharedBoard, ARunKilledWhileItMakesTheLockFileShutsNoOneOut) {
  if (getuid() != 0) GTEST_SKIP() << "giving files to other users needs root, as CI has";
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
  share_with_group(board, 0660);
  ScratchBoard logs;
  // The first link (of the unnamed file) is refused; the second file's
  // permission bits, the last of its access, are held up until the kill.
  constexpr int kHoldMs = 60000;
  ProcessEnd killed{-1, ""};
  std::thread member([&] {
    killed = run_plain(board.dir(), under_strace({"-f", "-e", "trace=linkat,fchmod", "-e", "inject=linkat:error=ENOENT:when=1",
                                                  "-e", "inject=fchmod:delay_enter=" + std::to_string(kHoldMs * 1000) + ":when=2"},
                                                 as_user(kCoSysop, kBoardGroup, {}, downloads("1", "10")),
                                                 logs.path("trace")));
  });
  // strace names the process of each call at the start of its line, in a
  // column as wide as it likes: the refused link's line is written before
  // the second file's fchmod is held up.
  static const std::regex refused_link("(^|\n)([0-9]+) +linkat\\(.*INJECTED");
  std::string trace;
  pid_t tool = 0;
  bool held_up = false;
  wait_for([&] {
    trace = logs.read("trace");
    std::smatch found;
    if (std::regex_search(trace, found, refused_link)) tool = static_cast<pid_t>(std::stol(found[2]));
    return tool != 0;
  }, kHoldMs / 2);
  if (tool != 0) {
    held_up = wait_until_in_call(tool, SYS_fchmod, kHoldMs / 2);
    // strace, which would see the end of the run only once the hold is
    // over, goes with it.
    pid_t tracer = parent_of(tool);
    kill(tool, SIGKILL);
    if (tracer > 0) kill(tracer, SIGKILL);
  }
  // A run never killed ends once its fchmod is let go.
  member.join();
  ASSERT_GT(tool, 0) << "the member's run did not reach the refused link:\n" << trace;
  ASSERT_TRUE(held_up) << "the member's run was never held up in its second fchmod:\n" << trace;
  EXPECT_FALSE(board.exists("Status.Lck")) << "a lock file of the killed run's alone was left";
  ProcessEnd other = run_plain(board.dir(), as_user(kHelper, kBoardGroup, {}, downloads("2", "20")));
  EXPECT_EQ(other.status, 0) << other.output;
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 12);
}

// A board whose Status.Dat its owner may only read and its group may
// write (0460): a member who makes a file of the save, the new Status.Dat
// or the lock file, becomes its owner, and keeps the rights they had
// through the group; so their next save lands, and so does another
// member's. With the lock file there already (with the access of the
// status file for its writers) and without one, which the first save makes.
TEST(SharedBoard, AMemberWhoMakesAFileKeepsTheRightsTheyHadThroughTheGroup) {
  if (getuid() != 0) GTEST_SKIP() << "making users needs root, as CI has";
  RealUsers users({"a", "b", "c"});
  ASSERT_TRUE(users.made()) << "useradd or groupadd failed";
  for (bool lock_file_there : {true, false}) {
    SCOPED_TRACE(lock_file_there ? "with a lock file" : "without a lock file");
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
    ASSERT_EQ(chown(board.dir().c_str(), users.uid(0), users.gid()), 0);
    ASSERT_EQ(chmod(board.dir().c_str(), 0770), 0);
    std::vector<std::string> files{"Status.Dat"};
    if (lock_file_there) {
      board.write("Status.Lck", "");
      files.push_back("Status.Lck");
    }
    for (const std::string& name : files) {
      ASSERT_EQ(chown(board.path(name).c_str(), users.uid(0), users.gid()), 0);
      ASSERT_EQ(chmod(board.path(name).c_str(), name == "Status.Dat" ? 0460 : 0060), 0);
    }
    for (std::size_t saver : {1, 1, 2}) {
      SCOPED_TRACE(users.name(saver));
      ProcessEnd saved = run_plain(board.dir(), users.as(saver, downloads("1", "10")));
      EXPECT_EQ(saved.status, 0) << saved.output;
      EXPECT_FALSE(shut_out(saved)) << saved.output;
    }
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 13);
    // The owner still reads it, and may still not write it.
    ProcessEnd owner_reads = run_plain(board.dir(), users.as(0, {"cat", board.path("Status.Dat")}));
    EXPECT_EQ(owner_reads.status, 0) << owner_reads.output;
    ProcessEnd owner_saves = run_plain(board.dir(), users.as(0, downloads("5", "0")));
    EXPECT_TRUE(shut_out(owner_saves)) << "the owner gained the right to write: " << owner_saves.output;
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 13);
  }
}

// The saver, who owns the new file, gets on it just what they had on the
// old one: by an entry of their own, by the owning group's or a named
// group's entry, or as everyone else; the mask limits the first two. Here
// the rights are read and write, so a granted execute bit is a right
// gained, and a missing write shuts the saver out of their next save.
TEST(SharedBoard, ASaverWhoNowOwnsTheFileHasJustTheRightsTheyHad) {
  if (getuid() != 0) GTEST_SKIP() << "making users needs root, as CI has";
  RealUsers users({"a", "b"});
  ASSERT_TRUE(users.made()) << "useradd or groupadd failed";
  passwd* saver_entry = getpwnam(users.name(1).c_str());
  ASSERT_NE(saver_entry, nullptr);
  const gid_t saver_primary = saver_entry->pw_gid;
  ASSERT_NE(saver_primary, users.gid()) << "the saver's primary group is the board's";
  const std::string saver = std::to_string(users.uid(1));
  struct Case {
    const char* what;
    bool roots_group;     // Status.Dat's group root's, not the board's
    mode_t file_mode;
    std::string entries;  // setfacl -m entries of Status.Dat, or ""
  };
  const Case cases[] = {
      {"an entry of their own, masked", false, 0600, "u:" + saver + ":rwx,m::rw"},
      {"a named group's entry", false, 0600, "g:" + std::to_string(saver_primary) + ":rw"},
      {"the owning group's entry, masked", false, 0600, "g::rwx,m::rw"},
      {"what everyone may do, the group that they are not in may do more", true, 0676, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 1000}}));
    ASSERT_EQ(chown(board.dir().c_str(), users.uid(0), users.gid()), 0);
    ASSERT_EQ(chmod(board.dir().c_str(), 02770), 0);
    ASSERT_EQ(chown(board.path("Status.Dat").c_str(), users.uid(0), c.roots_group ? 0 : users.gid()), 0);
    ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), c.file_mode), 0);
    if (!c.entries.empty()) {
      ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", c.entries, board.path("Status.Dat")}).status, 0);
    }
    for (int run = 0; run < 2; ++run) {
      ProcessEnd saved = run_plain(board.dir(), users.as(1, downloads("1", "10")));
      EXPECT_EQ(saved.status, 0) << saved.output;
      EXPECT_FALSE(shut_out(saved)) << "save " << run + 1 << ": " << saved.output;
      struct stat st {};
      ASSERT_EQ(stat(board.path("Status.Dat").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, users.uid(1));
      EXPECT_EQ(st.st_mode >> 6 & 7, 06u) << access_list_of(board, "Status.Dat");
    }
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 12);
  }
}

}  // namespace
