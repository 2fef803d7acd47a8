// The status file as the board sees it: each tool changes only its own
// counters, a bad file changes nothing, two runs at once both land, and the
// replacement keeps what the old file had and follows no link.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/processes.h"
#include "tests/scratch_board.h"
#include "tests/waits.h"

namespace {

struct ToolCase {
  const char* tool;
  std::vector<std::string> amounts;
  std::size_t count_field;
  std::int32_t count_added;
  std::size_t kbytes_field;  // 0 for a single tool
  std::int32_t kbytes_added;
};

const ToolCase kTools[] = {
    {"VELL-OUT", {"3", "150"}, 5452, 3, 5458, 150},
    {"VELL-IN", {"4", "-20"}, 5450, 4, 5454, -20},
    {"Vellmsgs", {"5"}, 5442, 5, 0, 0},
    {"Vellogns", {"-2"}, 5438, -2, 0, 0},
    {"Vellonln", {"$10"}, 5436, 16, 0, 0},
};

std::vector<std::string> command(const std::string& tool, const std::vector<std::string>& amounts) {
  return tool_command(tool, amounts);
}

TEST(StatusFile, EachToolChangesOnlyItsOwnCounters) {
  for (const ToolCase& c : kTools) {
    SCOPED_TRACE(c.tool);
    ScratchBoard board;
    // Every other byte of the record holds a distinct pattern, so the whole
    // comparison shows any byte changed outside the tool's own counters.
    board.write("Status.Dat", status_record_bytes({{c.count_field, 100}}, {{c.kbytes_field, 1000}}));
    ProcessEnd end = run_plain(board.dir(), command(c.tool, c.amounts));
    EXPECT_EQ(end.status, 0) << end.output;
    std::string after = board.read("Status.Dat");
    std::string expected = status_record_bytes({{c.count_field, 100 + c.count_added}},
                                               {{c.kbytes_field, 1000 + c.kbytes_added}});
    EXPECT_TRUE(after == expected) << "Status.Dat holds " << after.size() << " bytes, counter "
                                   << count_at(after, c.count_field);
    EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
  }
}

TEST(StatusFile, ALongerFileComesBackAsItsFirstRecord) {
  ScratchBoard board;
  std::string record = status_record_bytes({{5442, 7}});
  board.write("Status.Dat", record + std::string(334, 'x'));
  EXPECT_EQ(run_plain(board.dir(), command("Vellmsgs", {"0"})).status, 0);
  EXPECT_TRUE(board.read("Status.Dat") == record) << "Status.Dat changed";
}

TEST(StatusFile, AShortFileEndsWithError100AndChangesNothing) {
  for (std::size_t size : {0, 1, 5665}) {
    SCOPED_TRACE(size);
    ScratchBoard board;
    std::string bytes = status_record_bytes().substr(0, size);
    board.write("Status.Dat", bytes);
    ProcessEnd end = run_plain(board.dir(), command("VELL-OUT", {"3", "150"}));
    EXPECT_EQ(end.status, 100);
    EXPECT_EQ(end.output, "Runtime error 100 at 0000:0110.\r\n");
    EXPECT_TRUE(board.read("Status.Dat") == bytes) << "Status.Dat changed";
    EXPECT_EQ(board.names(), std::vector<std::string>{"Status.Dat"});
  }
}

TEST(StatusFile, AStatusFileThatCannotBeOpenedEndsWithStatus0) {
  ScratchBoard missing;
  ProcessEnd end = run_plain(missing.dir(), command("Vellmsgs", {"1"}));
  EXPECT_EQ(end.status, 0);
  EXPECT_NE(end.output.find("could not find the Status.Dat file"), std::string::npos);
  EXPECT_TRUE(missing.names().empty());

  ScratchBoard fifo;
  ASSERT_EQ(mkfifo(fifo.path("Status.Dat").c_str(), 0666), 0);
  std::vector<std::string> timed{"timeout", "20"};
  for (const std::string& word : command("Vellmsgs", {"1"})) timed.push_back(word);
  end = run_plain(fifo.dir(), timed);
  EXPECT_EQ(end.status, 0) << "a FIFO must not hold the open";
  EXPECT_EQ(fifo.names(), std::vector<std::string>{"Status.Dat"});

  ScratchBoard directory;
  ASSERT_EQ(mkdir(directory.path("Status.Dat").c_str(), 0755), 0);
  EXPECT_EQ(run_plain(directory.dir(), command("Vellmsgs", {"1"})).status, 0);

  ScratchBoard device;
  ASSERT_EQ(symlink("/dev/zero", device.path("Status.Dat").c_str()), 0);
  end = run_plain(device.dir(), command("Vellmsgs", {"1"}));
  EXPECT_EQ(end.status, 0);
  EXPECT_NE(end.output.find("could not find the Status.Dat file"), std::string::npos);
}

// Something under the name Status.Dat that is no file to read a record
// from is no status file: the not-found screen, status 0, nothing made.
TEST(StatusFile, ASocketAFifoOrADeviceUnderTheNameGivesTheNotFoundScreen) {
  struct Stand {
    const char* what;
    std::function<bool(const std::string&)> make;
    // A Unix socket is no file a Windows folder holds: wine answers the
    // opening of one with a failure of its own.
    bool not_on_windows = false;
  };
  const Stand stands[] = {
      {"a socket",
       [](const std::string& path) {
         int listening = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (listening < 0 || path.size() >= sizeof address.sun_path) return false;
         path.copy(address.sun_path, path.size());
         bool bound = bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(listening);
         return bound;
       },
       true},
      {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0666) == 0; }},
      {"a device", [](const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; }},
  };
  // With a lock file there, the name is opened once more under the lock.
  for (bool lock_file_there : {false, true}) {
    for (const Stand& stand : stands) {
      if (stand.not_on_windows && windows_programs()) continue;
      SCOPED_TRACE(std::string(stand.what) + (lock_file_there ? ", a lock file there" : ", no lock file"));
      ScratchBoard board;
      ASSERT_TRUE(stand.make(board.path("Status.Dat")));
      if (lock_file_there) board.write("Status.Lck", "");
      std::vector<std::string> timed{"timeout", "60"};
      for (const std::string& word : command("Vellmsgs", {"1"})) timed.push_back(word);
      ProcessEnd end = run_plain(board.dir(), timed);
      EXPECT_EQ(end.status, 0) << end.output;
      EXPECT_NE(end.output.find("could not find the Status.Dat file"), std::string::npos) << end.output;
      EXPECT_EQ(end.output.find("Runtime error"), std::string::npos) << end.output;
      std::vector<std::string> left{"Status.Dat"};
      if (lock_file_there) left.push_back("Status.Lck");
      EXPECT_EQ(board.names(), left);
    }
  }
}

// Sets or clears a file's append-only flag (chattr +a); false where the
// file system keeps no such flag or this user may not set it.
bool set_append_only(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

// Not under wine: a Linux file's flags. An append-only Status.Dat can be
// neither opened for writing nor replaced: the not-found screen, as for
// any file this user may not open, the lock held or not, and nothing
// made beside it: with a lock file there, the file is opened once more
// under the lock.
TEST(StatusFile, AnAppendOnlyStatusFileGivesTheNotFoundScreenAndChangesNothing) {
  if (windows_programs()) GTEST_SKIP() << "no Linux file flags under wine";
  for (bool lock_file_there : {false, true}) {
    SCOPED_TRACE(lock_file_there ? "a lock file there" : "no lock file");
    ScratchBoard board;
    std::string before = status_record_bytes();
    board.write("Status.Dat", before);
    if (lock_file_there) board.write("Status.Lck", "");
    if (!set_append_only(board.path("Status.Dat"), true)) GTEST_SKIP() << "no append-only flag here (chattr +a)";
    ProcessEnd end = run_plain(board.dir(), command("Vellmsgs", {"1"}));
    bool cleared = set_append_only(board.path("Status.Dat"), false);
    ASSERT_TRUE(cleared) << "the append-only flag stays on " << board.path("Status.Dat");
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_NE(end.output.find("could not find the Status.Dat file"), std::string::npos) << end.output;
    EXPECT_EQ(end.output.find("Adjusted"), std::string::npos) << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
    EXPECT_FALSE(board.exists("Status.Tmp")) << "a Status.Tmp was left beside it";
  }
}

// Not under wine: other users and Unix permission bits and owners; wine runs only
// as the owner of its prefix, and Windows keeps a file's access in its access list.
TEST(StatusFile, AReadOnlyStatusFileEndsWithStatus0ForAnOrdinaryUser) {
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(unprivileged_ids(uid, gid)) << "no unprivileged user on this machine";
  ScratchBoard board;
  std::string before = status_record_bytes();
  board.write("Status.Dat", before);
  chmod(board.path("Status.Dat").c_str(), 0444);
  // A copy of the tool that the unprivileged user can surely reach.
  std::filesystem::copy_file(tool_path("Vellmsgs"), board.path("tool"));
  ProcessEnd end = run_plain(board.dir(), as_unprivileged_user(program_command(board.path("tool"), {"1"})));
  EXPECT_EQ(end.status, 0) << end.output;
  EXPECT_NE(end.output.find("could not find the Status.Dat file"), std::string::npos);
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

// Native only: it drives strace.
TEST(StatusFile, TwoRunsAtOnceBothLandTheirAmounts) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 100}}));
  // The first run is held inside its save, with the lock taken, for a while.
  std::thread held([&] {
    run_plain(board.dir(), under_strace({"-e", "inject=rename:delay_enter=1500000"},
                                       command("VELL-OUT", {"1", "10"})));
  });
  bool saving = wait_for([&] { return board.exists("Status.Tmp"); });
  ProcessEnd second = run_plain(board.dir(), command("VELL-OUT", {"2", "20"}));
  held.join();
  ASSERT_TRUE(saving) << "the first run never reached its save";
  EXPECT_EQ(second.status, 0);
  std::string after = board.read("Status.Dat");
  EXPECT_EQ(count_at(after, 5452), 13);
  EXPECT_EQ(kbytes_at(after, 5458), 130);
}

// Not under wine: other users and Unix permission bits and owners; wine runs only
// as the owner of its prefix, and Windows keeps a file's access in its access list.
TEST(StatusFile, TheNewFileKeepsThePermissionsAndOwnerOfTheOld) {
  uid_t uid;
  gid_t gid;
  bool can_give_away = getuid() == 0 && unprivileged_ids(uid, gid);
  // Every bit, the set-user-ID bit too, which a change of owner clears;
  // and an old file whose owner alone, group alone, or both are not the
  // saver's, each of which the new file must get. The set-id bits beside
  // permission bits that the new file is made with already (0644) are
  // given all the same.
  struct Owner {
    uid_t uid;
    gid_t gid;
  };
  std::vector<Owner> owners{{getuid(), getgid()}};
  if (can_give_away) owners.insert(owners.end(), {{uid, gid}, {uid, getgid()}, {getuid(), gid}});
  for (const Owner& owner : owners) {
    for (mode_t mode : {0640, 0604, 04640, 04644, 02644}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(owner.uid) + ":" + std::to_string(owner.gid));
      ScratchBoard board;
      board.write("Status.Dat", status_record_bytes());
      ASSERT_EQ(chown(board.path("Status.Dat").c_str(), owner.uid, owner.gid), 0);
      ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), mode), 0);
      EXPECT_EQ(run_plain(board.dir(), command("Vellmsgs", {"1"})).status, 0);
      struct stat st;
      ASSERT_EQ(stat(board.path("Status.Dat").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(st.st_uid, owner.uid);
      EXPECT_EQ(st.st_gid, owner.gid);
    }
  }
}

// Not under wine: Unix permission bits and the mask of the user's (umask);
// Windows keeps a file's access in its access list.
TEST(StatusFile, TheNewFileGetsTheOldModeWhateverTheUsersMask) {
  // The new file is made with some of the old file's bits already, which
  // the user's mask may narrow; bits that the making did not give are
  // given after it, and the group's and everyone else's alike or not.
  for (const char* mask : {"022", "077", "000", "002"}) {
    for (mode_t mode : {0644, 0666, 0600, 0664, 0640, 0606, 0755}) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
      SCOPED_TRACE(std::string(octal) + ", umask " + mask);
      ScratchBoard board;
      board.write("Status.Dat", status_record_bytes({{5442, 10}}));
      ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), mode), 0);
      ProcessEnd end = run_plain(board.dir(), in_shell("sh", std::string("umask ") + mask + " && exec \"$@\"",
                                                       command("Vellmsgs", {"1"})));
      ASSERT_EQ(end.status, 0) << end.output;
      EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 11);
      struct stat st;
      ASSERT_EQ(stat(board.path("Status.Dat").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
    }
  }
}

// Not under wine: a Unix symbolic link; wine's DeleteFileW removes its target,
// where Windows removes a link itself.
TEST(StatusFile, AStatusTmpLinkIsNeverFollowed) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes());
  board.write("Elsewhere", "precious");
  ASSERT_EQ(symlink(board.path("Elsewhere").c_str(), board.path("Status.Tmp").c_str()), 0);
  EXPECT_EQ(run_plain(board.dir(), command("Vellmsgs", {"1"})).status, 0);
  EXPECT_EQ(board.read("Elsewhere"), "precious");
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), count_at(status_record_bytes(), 5442) + 1);
}

TEST(StatusFile, AStatusTmpDirectoryGives5AndLeavesTheOldFile) {
  ScratchBoard blocked;
  std::string before = status_record_bytes();
  blocked.write("Status.Dat", before);
  ASSERT_EQ(mkdir(blocked.path("Status.Tmp").c_str(), 0755), 0);
  ProcessEnd end = run_plain(blocked.dir(), command("Vellmsgs", {"1"}));
  EXPECT_EQ(end.status, 5);
  EXPECT_NE(end.output.find("Runtime error 005 at 0000:0148."), std::string::npos);
  EXPECT_TRUE(blocked.read("Status.Dat") == before) << "Status.Dat changed";
}

TEST(StatusFile, AnUpperCaseStatusFileIsFoundAndKeepsItsName) {
  ScratchBoard board;
  board.write("STATUS.DAT", status_record_bytes({{5438, 41}}));
  EXPECT_EQ(run_plain(board.dir(), command("Vellogns", {"1"})).status, 0);
  EXPECT_EQ(board.names(), (std::vector<std::string>{"STATUS.DAT", "Status.Lck"}));
  EXPECT_EQ(count_at(board.read("STATUS.DAT"), 5438), 42);
}

}  // namespace
