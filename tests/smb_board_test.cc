// A board that this machine's mount table shows on an SMB mount (Linux's
// cifs client): a mount made without nolease is refused before the lock
// is asked for, nothing saved; over one made with it, the save's check
// before the rename writes the locked byte, a refusal of that write saves
// nothing, and the wait for a lock held elsewhere asks again and again,
// still ended by the break key and by the longest wait.
// This machine has no cifs client: the tool runs in a mount namespace of
// its own, in which its /proc/self/mountinfo is a file of the test's
// making that gives the board's file system the kind and options of a
// cifs mount. The board is on a tmpfs, whose device, like that of a
// network file system, has the major number 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lock_probes.h"
#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"

namespace {

constexpr long kTmpfsMagic = 0x01021994;
// Where a board on a tmpfs goes.
constexpr char kTmpfsParent[] = "/dev/shm";

constexpr char kLeasesRefused[] = "Runtime error 162 at 0000:01A8.";
constexpr char kHowToMount[] = "Mount it with -o nolease";
constexpr char kTotals[] = "Adjusted Total Downloads for Today:  15 -- 850 Kbytes";

std::string board_before() { return status_record_bytes({{5452, 12}}, {{5458, 700}}); }
std::string board_after() { return status_record_bytes({{5452, 15}}, {{5458, 850}}); }
std::vector<std::string> downloads() { return tool_command("VELL-OUT", {"3", "150"}); }

// Why the mount table of a tool's own cannot be made here, or "".
std::string why_no_mount_table_of_its_own() {
  if (getuid() != 0) return "a mount namespace of the tool's own needs root";
  struct statfs fs;
  struct stat st;
  if (statfs(kTmpfsParent, &fs) != 0 || fs.f_type != kTmpfsMagic || stat(kTmpfsParent, &st) != 0 ||
      major(st.st_dev) != 0) {
    return std::string("no tmpfs at ") + kTmpfsParent;
  }
  ProcessEnd probe = run_plain(kTmpfsParent, {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                              "mount --bind /proc/$$/mountinfo /proc/$$/mountinfo"});
  if (probe.status != 0) return "no mount namespace with a file over its mountinfo here: " + probe.output;
  return "";
}

// A board on the tmpfs, and beside it (elsewhere) the mount table that the
// tool is shown: its one line gives the board's device the kind and the
// file system options given.
struct SmbBoard {
  ScratchBoard board{kTmpfsParent};
  ScratchBoard tables;

  std::string mount_table(const std::string& kind, const std::string& options) const {
    struct stat st {};
    stat(board.dir().c_str(), &st);
    std::ostringstream line;
    line << "900 25 " << major(st.st_dev) << ":" << minor(st.st_dev) << " / /mnt/the\\040board rw,relatime "
         << "shared:9 - " << kind << " //server/board " << options << "\n";
    tables.write("mountinfo", line.str());
    return tables.path("mountinfo");
  }

  // command, run with that mount table as the tool's own: a process keeps
  // its id across exec, so the file put over /proc/<its id>/mountinfo is
  // its /proc/self/mountinfo.
  std::vector<std::string> on_mount(const std::string& kind, const std::string& options,
                                    const std::vector<std::string>& command) const {
    std::vector<std::string> argv{"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                  "mount --bind \"$1\" /proc/$$/mountinfo || exit 125; shift; exec \"$@\"", "sh",
                                  mount_table(kind, options)};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }
};

void expect_nothing_saved(const ScratchBoard& board, const std::string& before) {
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  EXPECT_FALSE(board.exists("Status.Tmp")) << "a Status.Tmp was left";
}

// A mount made without nolease, whose client may keep the lock to itself:
// refused with the mount's site and the word on how to mount the board,
// whether Status.Dat was read before the lock or is looked for again
// under it (missing at the first look, as while another node replaces
// it), and nothing saved.
// Native only: the mount table of the tool's own process.
TEST(SmbBoard, AMountWithTheClientsLeasesIsRefusedAndNothingSaved) {
  std::string why = why_no_mount_table_of_its_own();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    const char* kind;
    const char* options;
    bool status_file_there;
  };
  const Case cases[] = {
      {"cifs, its defaults", "cifs", "rw,vers=3.1.1,cache=strict,soft,nounix,serverino,actimeo=1,closetimeo=1",
       true},
      {"smb3, its defaults", "smb3", "rw,vers=3.0,cache=strict", true},
      {"an option that only begins with nolease", "cifs", "rw,vers=3.1.1,nolease_not", true},
      {"no Status.Dat at the first look", "cifs", "rw,vers=3.1.1,cache=strict", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmbBoard smb;
    std::string before = board_before();
    smb.board.write(c.status_file_there ? "Status.Dat" : "Status.Lck", c.status_file_there ? before : "");
    ProcessEnd end = run_plain(smb.board.dir(), smb.on_mount(c.kind, c.options, downloads()));
    EXPECT_EQ(end.status, 162) << end.output;
    EXPECT_NE(end.output.find(kLeasesRefused), std::string::npos) << end.output;
    EXPECT_NE(end.output.find(kHowToMount), std::string::npos) << end.output;
    if (c.status_file_there) {
      expect_nothing_saved(smb.board, before);
    } else {
      EXPECT_FALSE(smb.board.exists("Status.Dat")) << "a Status.Dat was made";
      EXPECT_FALSE(smb.board.exists("Status.Tmp")) << "a Status.Tmp was left";
    }
  }
}

// With nolease the save lands, and its check before the rename has
// written the locked byte, a nought, through the lock's handle.
// Native only: the mount table of the tool's own process.
TEST(SmbBoard, AMountWithNoleaseSavesAndTheCheckWritesTheLockedByte) {
  std::string why = why_no_mount_table_of_its_own();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* kind;
    const char* options;
  };
  const Case cases[] = {
      {"cifs", "rw,vers=3.1.1,cache=strict,nolease,soft,echo_interval=10"},
      {"smb3", "rw,vers=3.0,nolease"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.options);
    SmbBoard smb;
    smb.board.write("Status.Dat", board_before());
    ProcessEnd end = run_plain(smb.board.dir(), smb.on_mount(c.kind, c.options, downloads()));
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_TRUE(smb.board.read("Status.Dat") == board_after()) << "the amounts did not land\n" << end.output;
    EXPECT_EQ(smb.board.read("Status.Lck"), std::string(1, '\0')) << "the locked byte was not written";
    EXPECT_EQ(smb.board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
  }
}

// The server refuses the write of the locked byte while another handle
// holds the lock (a session that came back without this run's lock, which
// another machine took meanwhile): the run saves nothing, 162 at the
// check's site. The refusal is given by strace, which runs apart (-D) so
// that the tool keeps the id whose mount table is faked.
// Native only: it drives strace.
TEST(SmbBoard, TheLockedBytesWriteRefusedSavesNothing) {
  std::string why = why_no_mount_table_of_its_own();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const char* refusal : {"EACCES", "EAGAIN"}) {
    SCOPED_TRACE(refusal);
    SmbBoard smb;
    std::string before = board_before();
    smb.board.write("Status.Dat", before);
    smb.board.write("Status.Lck", "");
    std::vector<std::string> traced =
        under_strace({"-D", "-P", "Status.Lck", "-P", smb.board.path("Status.Lck"), "-e", "trace=pwrite64", "-e",
                      std::string("inject=pwrite64:error=") + refusal},
                     downloads(), smb.tables.path("trace"));
    ProcessEnd end = run_plain(smb.board.dir(), smb.on_mount("cifs", "rw,vers=3.1.1,nolease", traced));
    ASSERT_NE(smb.tables.read("trace").find("INJECTED"), std::string::npos)
        << "the locked byte was never written\n" << end.output;
    EXPECT_EQ(end.status, 162) << end.output;
    EXPECT_NE(end.output.find("Runtime error 162 at 0000:0188."), std::string::npos) << end.output;
    expect_nothing_saved(smb.board, before);
  }
}

// Whether the run waits apart from its own thread: in a child, or in a
// thread of its own.
bool waiting_apart(pid_t run) {
  if (child_of(run) != 0) return true;
  std::ifstream status("/proc/" + std::to_string(run) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8)) > 1;
  }
  return false;
}

// Another node holds the lock: the run asks for it again and again, and
// queues no request at the server (Samba granted queued ones past the
// longest wait). The break key ends the wait at once, the longest wait
// ends it with 5, both saving nothing; once the other node lets go the
// run takes the lock and saves.
// Native only: the mount table of the tool's own process, and its children.
TEST(SmbBoard, TheWaitForALockHeldElsewhereAsksAgainUntilTheBreakTheLimitOrTheLockIsFree) {
  std::string why = why_no_mount_table_of_its_own();
  if (!why.empty()) GTEST_SKIP() << why;
  enum class End { break_key, limit, let_go };
  struct Case {
    const char* what;
    End end;
    const char* limit;
    int status;
  };
  const Case cases[] = {
      {"the break key", End::break_key, "VELL_LOCK_WAIT=60", 255},
      {"the limit", End::limit, "VELL_LOCK_WAIT=2", 5},
      {"the lock let go", End::let_go, "VELL_LOCK_WAIT=60", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmbBoard smb;
    std::string before = board_before();
    smb.board.write("Status.Dat", before);
    HeldSaveLock other_node(smb.board);
    ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
    std::string lock_file = smb.board.path("Status.Lck");
    PtySession session(smb.board.dir(), smb.on_mount("cifs", "rw,vers=3.1.1,nolease", downloads()), 80, 25,
                       {c.limit});
    ASSERT_TRUE(session.wait_for_text(kTotals)) << session.screen_text();
    ASSERT_TRUE(session.wait_until([&] { return waiting_apart(session.pid()); }))
        << "the run never waited for the lock\n" << session.screen_text();
    auto ending = std::chrono::steady_clock::now();
    if (c.end == End::break_key) session.type("\x03");
    if (c.end == End::let_go) {
      // A blocking request would be queued within moments of the wait's start.
      EXPECT_FALSE(session.wait_until([&] { return lock_lines_on(lock_file, true) > 0; }, 2000))
          << "a request for the lock was queued";
      other_node.release();
    }
    EXPECT_EQ(session.wait_exit(30000), c.status) << session.screen_text();
    if (c.end == End::break_key) {
      EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(10)) << "the end waited for the limit";
    }
    if (c.end == End::limit) {
      EXPECT_NE(session.screen_text().find("Runtime error 005 at 0000:0120."), std::string::npos)
          << session.screen_text();
    }
    if (c.status == 0) {
      EXPECT_TRUE(smb.board.read("Status.Dat") == board_after()) << "the amounts did not land";
    } else {
      expect_nothing_saved(smb.board, before);
      EXPECT_TRUE(first_byte_locked(lock_file)) << "the other node's lock is gone";
      other_node.release();
    }
  }
}

// The flags of an opening in a line of strace's, as in
// openat(AT_FDCWD, "Status.Dat", O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC) = 3.
std::string flags_of_opening(const std::string& line, const std::string& name) {
  std::size_t from = line.find("\"" + name + "\", ");
  if (from == std::string::npos) return "";
  from += name.size() + 4;
  return line.substr(from, line.find(')', from) - from);
}

// Linux's SMB client hands an opening for reading the server handle of an
// earlier opening of the same file with the same flags that is still open
// (or whose close it has put off): an SMB lock is its handle's, and a
// handle may be one of a Status.Dat since replaced. So the lock file is
// opened for writing alone, and Status.Dat under the lock with flags that
// no opening of it before the lock used. Looked at on this machine's
// disk, where the tools open both the same way.
// Native only: it drives strace.
TEST(SmbBoard, TheLockFileAndStatusDatUnderTheLockAreOpenedWithFlagsOfTheirOwn) {
  ScratchBoard board;
  board.write("Status.Dat", board_before());
  board.write("Status.Lck", "");
  ScratchBoard logs;
  ProcessEnd end = run_plain(
      board.dir(), under_strace({"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-P", "Status.Lck", "-P",
                                 board.path("Status.Lck"), "-e", "trace=openat,fcntl"},
                                downloads(), logs.path("trace")));
  ASSERT_EQ(end.status, 0) << end.output;
  std::istringstream trace(logs.read("trace"));
  std::vector<std::string> before_the_lock;
  int under_the_lock = 0;
  int lock_openings = 0;
  bool locked = false;
  for (std::string line; std::getline(trace, line);) {
    if (line.rfind("fcntl(", 0) == 0 && line.find("F_WRLCK") != std::string::npos &&
        line.find(") = 0") != std::string::npos) {
      locked = true;
    }
    if (line.rfind("openat(", 0) != 0) continue;
    std::string lock_flags = flags_of_opening(line, "Status.Lck");
    if (!lock_flags.empty()) {
      ++lock_openings;
      EXPECT_TRUE(lock_flags.find("O_WRONLY") != std::string::npos && lock_flags.find("O_RDWR") == std::string::npos)
          << "the lock file opened for reading: " << line;
    }
    std::string flags = flags_of_opening(line, "Status.Dat");
    if (flags.empty()) continue;
    if (!locked) {
      before_the_lock.push_back(flags);
      continue;
    }
    ++under_the_lock;
    for (const std::string& earlier : before_the_lock) {
      EXPECT_NE(flags, earlier) << "Status.Dat opened under the lock as it was before it: " << line;
    }
  }
  EXPECT_GT(lock_openings, 0) << "no opening of the lock file traced\n" << logs.read("trace");
  EXPECT_FALSE(before_the_lock.empty()) << "no opening of Status.Dat before the lock traced\n" << logs.read("trace");
  EXPECT_GT(under_the_lock, 0) << "no opening of Status.Dat under the lock traced\n" << logs.read("trace");
}

// Another node's place in the order of the waits for the save lock, taken
// when its wait began, seconds_ago seconds before now: a lock on one byte
// of the lock file, in the row of sixteen bytes of that second, one row a
// second in a ring of 128 rows from the byte 1 MiB on. Built with literals
// of its own, so that a place the tools put elsewhere is not found.
// With a look true, what it holds is instead what another node's look
// over SMB is at the server for a moment: a shared lock over the rows of
// the 60 seconds before now.
class HeldPlace {
 public:
  HeldPlace(const std::string& lock_file, long seconds_ago, bool look = false) : HeldPlace(lock_file) {
    long long second = static_cast<long long>(time(nullptr)) - seconds_ago;
    if (!look) {
      held_ = take(second, 7);
      return;
    }
    struct flock rows {};
    rows.l_type = F_RDLCK;
    rows.l_whence = SEEK_SET;
    rows.l_start = byte_of(second, 0);
    rows.l_len = 60 * 16;
    // Rows that wrap round the ring: the look, from its second on, to the
    // ring's end.
    if (second % 128 + 60 > 128) rows.l_len = (128 - second % 128) * 16;
    held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &rows) == 0;
  }
  // No place yet: take() takes them, as many as asked for.
  explicit HeldPlace(const std::string& lock_file) {
    fd_ = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  ~HeldPlace() { release(); }
  HeldPlace(const HeldPlace&) = delete;
  HeldPlace& operator=(const HeldPlace&) = delete;
  bool held() const { return held_; }
  // Place number place (0 to 15) of the row of second.
  bool take(long long second, int place) {
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = byte_of(second, place);
    request.l_len = 1;
    return fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &request) == 0;
  }
  static long long byte_of(long long second, int place) { return (1 << 20) + (second % 128) * 16 + place; }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// A wait for the save lock lets a node that began to wait in the seconds
// before it go first: while another node holds a place from 5 s earlier,
// a run does not save, neither one that asks again and again (over SMB)
// nor one the kernel would queue (this machine's disk), which queues no
// request meanwhile; once that place is let go, it saves. So too a run
// that finds the lock free, as it is for a moment between two saves. A
// place from 70 s earlier is past the longest wait, and holds no run
// back. The place, and the other node's lock where there is one, are on
// the board from before the run.
// Native only: the mount table of the tool's own process.
TEST(WaitOrder, ARunLetsANodeThatBeganToWaitEarlierSaveFirst) {
  std::string why = why_no_mount_table_of_its_own();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    bool asks_again;
    bool lock_held;
    long place_seconds_ago;
    bool look;
    bool held_back;
  };
  const Case cases[] = {
      {"asking over SMB, an earlier place", true, true, 5, false, true},
      {"queued on this disk, an earlier place", false, true, 5, false, true},
      {"over SMB, the lock free, an earlier place", true, false, 5, false, true},
      {"on this disk, the lock free, an earlier place", false, false, 5, false, true},
      {"asking over SMB, a place past the longest wait", true, true, 70, false, false},
      {"queued on this disk, a place past the longest wait", false, true, 70, false, false},
      // Another node's look is no place: a run waiting behind it would
      // wait behind every other node's look, as they all did for 30 s.
      {"asking over SMB, another node's look", true, true, 30, true, false},
      {"queued on this disk, another node's look", false, true, 30, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmbBoard smb;
    smb.board.write("Status.Dat", board_before());
    std::optional<HeldSaveLock> other_node;
    if (c.lock_held) {
      other_node.emplace(smb.board);
      ASSERT_TRUE(other_node->held()) << "the lock holder never took the lock";
    }
    std::string lock_file = smb.board.path("Status.Lck");
    HeldPlace earlier(lock_file, c.place_seconds_ago, c.look);
    ASSERT_TRUE(earlier.held()) << "the earlier node's place could not be taken";
    std::vector<std::string> command =
        c.asks_again ? smb.on_mount("cifs", "rw,vers=3.1.1,nolease", downloads()) : downloads();
    PtySession session(smb.board.dir(), command, 80, 25, {"VELL_LOCK_WAIT=60"});
    ASSERT_TRUE(session.wait_until([&] { return waiting_apart(session.pid()); }))
        << "the run never waited for the lock\n" << session.screen_text();
    if (other_node) other_node->release();
    if (c.held_back) {
      // Long enough for many asks, and for a queued request to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(lock_lines_on(lock_file, true), 0) << "a request for the lock was queued";
      EXPECT_TRUE(smb.board.read("Status.Dat") == board_before()) << "the run saved before the earlier node";
      EXPECT_TRUE(save_lock_is_free(lock_file)) << "the run holds the lock before the earlier node";
      earlier.release();
    }
    // Saved at once, not once the order is no longer kept (after 30 s).
    EXPECT_EQ(session.wait_exit(20000), 0) << session.screen_text();
    EXPECT_TRUE(smb.board.read("Status.Dat") == board_after()) << "the amounts did not land";
  }
}

// A node whose place stays taken (stopped on another machine) holds a run
// back only for a while, not to the longest wait: the run saves, also
// where the operator's longest wait is shorter than that while.
// Native only: the mount table of the tool's own process.
TEST(WaitOrder, APlaceThatIsNeverLetGoHoldsARunBackOnlyForAWhile) {
  std::string why = why_no_mount_table_of_its_own();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const char* limit : {"VELL_LOCK_WAIT=60", "VELL_LOCK_WAIT=8"}) {
    SCOPED_TRACE(limit);
    SmbBoard smb;
    smb.board.write("Status.Dat", board_before());
    HeldSaveLock other_node(smb.board);
    ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
    HeldPlace stopped(smb.board.path("Status.Lck"), 5);
    ASSERT_TRUE(stopped.held()) << "the stopped node's place could not be taken";
    PtySession session(smb.board.dir(), smb.on_mount("cifs", "rw,vers=3.1.1,nolease", downloads()), 80, 25,
                       {limit});
    ASSERT_TRUE(session.wait_until([&] { return waiting_apart(session.pid()); }))
        << "the run never waited for the lock\n" << session.screen_text();
    other_node.release();
    EXPECT_EQ(session.wait_exit(60000), 0) << session.screen_text();
    EXPECT_TRUE(smb.board.read("Status.Dat") == board_after()) << "the amounts did not land";
  }
}

// Two runs: one that asks again and again over SMB, waiting from a second
// before the other, one that this machine's kernel would queue. The later
// one queues no request while the earlier one waits, and once the other
// node lets go both amounts land.
// Native only: the mount table of the tool's own process.
TEST(WaitOrder, ARunOnThisDiskLetsAnEarlierSmbNodeGoFirst) {
  std::string why = why_no_mount_table_of_its_own();
  if (!why.empty()) GTEST_SKIP() << why;
  SmbBoard smb;
  smb.board.write("Status.Dat", board_before());
  HeldSaveLock other_node(smb.board);
  ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
  std::string lock_file = smb.board.path("Status.Lck");
  PtySession smb_node(smb.board.dir(), smb.on_mount("cifs", "rw,vers=3.1.1,nolease", downloads()), 80, 25,
                      {"VELL_LOCK_WAIT=60"});
  ASSERT_TRUE(smb_node.wait_until([&] { return waiting_apart(smb_node.pid()); }))
      << "the SMB node never waited for the lock\n" << smb_node.screen_text();
  // Into the next second of the wall clock, then one more.
  time_t began = time(nullptr);
  ASSERT_TRUE(smb_node.wait_until([&] { return time(nullptr) >= began + 2; }, 5000));
  PtySession local_node(smb.board.dir(), downloads(), 80, 25, {"VELL_LOCK_WAIT=60"});
  ASSERT_TRUE(local_node.wait_until([&] { return waiting_apart(local_node.pid()); }))
      << "the local node never waited for the lock\n" << local_node.screen_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(lock_lines_on(lock_file, true), 0) << "the later node queued its request before the earlier one";
  other_node.release();
  EXPECT_EQ(smb_node.wait_exit(30000), 0) << smb_node.screen_text();
  EXPECT_EQ(local_node.wait_exit(30000), 0) << local_node.screen_text();
  EXPECT_TRUE(smb.board.read("Status.Dat") == status_record_bytes({{5452, 18}}, {{5458, 1000}}))
      << "the amounts did not both land";
}

// The places on the lock file that are not the save lock's byte and not
// the others' given bytes (which /proc/locks joins into ranges where they
// lie side by side): the run's own, as "start end".
std::vector<std::string> places_besides(const std::string& lock_file, const std::set<long long>& others) {
  std::vector<std::string> places;
  for (const std::string& range : held_lock_ranges(lock_file)) {
    if (range != "0 0" && others.count(std::stoll(range)) == 0) places.push_back(range);
  }
  return places;
}

// While it waits, a run that asks again and again (over SMB) holds one
// place in the row of the second its wait began: the first of the
// sixteen that others of that second have left free, or none where they
// took all, and it still saves. Once it holds the lock its place is gone,
// before the save goes on (strace holds its write of the locked byte, in
// the check before the rename, back for a while).
// Native only: the mount table of the tool's own process, and strace.
TEST(WaitOrder, ARunThatAsksAgainHoldsAFreePlaceOfItsSecondUntilItHasTheLock) {
  std::string why = why_no_mount_table_of_its_own();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    int taken;  // places 0 to taken - 1 of each second's row, by others
    int place;  // the run's, or -1 for none
  };
  const Case cases[] = {
      {"no place taken", 0, 0},
      {"fifteen places of each second taken", 15, 15},
      {"every place taken", 16, -1},
  };
  // The seconds whose rows are filled, from before the run on: more than
  // the run takes to begin its wait.
  constexpr int kFilledSeconds = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // From the start of a second: the run then most likely begins its wait
    // in it, and a place in another row shows.
    for (long long ticked = time(nullptr); time(nullptr) == ticked;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    long long first_second = time(nullptr);
    SmbBoard smb;
    smb.board.write("Status.Dat", board_before());
    HeldSaveLock other_node(smb.board);
    ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
    std::string lock_file = smb.board.path("Status.Lck");
    HeldPlace others(lock_file);
    std::set<long long> others_bytes;
    for (long long second = first_second; second < first_second + kFilledSeconds; ++second) {
      for (int place = 0; place < c.taken; ++place) {
        ASSERT_TRUE(others.take(second, place));
        others_bytes.insert(HeldPlace::byte_of(second, place));
      }
    }
    std::vector<std::string> traced = under_strace(
        {"-D", "-P", "Status.Lck", "-P", lock_file, "-e", "trace=pwrite64", "-e", "inject=pwrite64:delay_enter=3000000"},
        downloads(), smb.tables.path("trace"));
    PtySession session(smb.board.dir(), smb.on_mount("cifs", "rw,vers=3.1.1,nolease", traced), 80, 25,
                       {"VELL_LOCK_WAIT=60"});
    ASSERT_TRUE(session.wait_until([&] { return waiting_apart(session.pid()); }))
        << "the run never waited for the lock\n" << session.screen_text();
    if (c.place < 0) {
      EXPECT_FALSE(session.wait_until([&] { return !places_besides(lock_file, others_bytes).empty(); }, 1500))
          << "the run took a place that others held";
    } else {
      ASSERT_TRUE(session.wait_until([&] { return !places_besides(lock_file, others_bytes).empty(); }))
          << "the run never took a place";
      long long last_second = time(nullptr);
      std::vector<std::string> places = places_besides(lock_file, others_bytes);
      ASSERT_EQ(places.size(), 1u) << "the run holds more than one place: " << testing::PrintToString(places);
      long long byte = std::stoll(places[0]);
      bool of_its_second = false;
      for (long long second = first_second; second <= last_second; ++second) {
        of_its_second = of_its_second || byte == HeldPlace::byte_of(second, c.place);
      }
      EXPECT_TRUE(of_its_second) << "the run's place " << places[0] << " is not place " << c.place
                                 << " of a second from " << first_second << " to " << last_second;
    }
    other_node.release();
    ASSERT_TRUE(session.wait_until([&] { return smb.board.exists("Status.Tmp"); }))
        << "the run never saved\n" << session.screen_text();
    EXPECT_TRUE(first_byte_locked(lock_file)) << "the run saves without the lock";
    EXPECT_TRUE(places_besides(lock_file, others_bytes).empty()) << "the run kept its place while it saved";
    EXPECT_EQ(session.wait_exit(30000), 0) << session.screen_text();
    EXPECT_TRUE(smb.board.read("Status.Dat") == board_after()) << "the amounts did not land";
  }
}

// The asks of a traced run (strace's fcntl lines) for the save lock's
// byte that got the answer given: " = 0" (granted) or " = -1 EAGAIN".
int asks_answered(const std::string& trace, const std::string& answer) {
  int answered = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("F_OFD_SETLK,") != std::string::npos && line.find("F_WRLCK") != std::string::npos &&
        line.find("l_start=0, l_len=1})" + answer) != std::string::npos) {
      ++answered;
    }
  }
  return answered;
}

// A run that asks again and again (over SMB), granted the lock while a
// node with an earlier place waits, lets it go and asks no more while
// that place is there: it does not take the lock from under the earlier
// node at each of its asks. Once the place is gone it asks, and saves.
// strace counts its granted asks.
// Native only: the mount table of the tool's own process, and strace.
TEST(WaitOrder, ARunThatLetTheLockGoToAnEarlierNodeAsksNoMoreWhileThatNodeWaits) {
  std::string why = why_no_mount_table_of_its_own();
  if (!why.empty()) GTEST_SKIP() << why;
  SmbBoard smb;
  std::string lock_file = smb.board.path("Status.Lck");
  smb.board.write("Status.Dat", board_before());
  // The holder first: it too would let the earlier node go first.
  HeldSaveLock other_node(smb.board);
  ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
  HeldPlace earlier(lock_file, 5);
  ASSERT_TRUE(earlier.held()) << "the earlier node's place could not be taken";
  std::string trace = smb.tables.path("trace");
  std::vector<std::string> traced =
      under_strace({"-f", "-D", "-P", "Status.Lck", "-P", lock_file, "-e", "trace=fcntl"}, downloads(), trace);
  PtySession session(smb.board.dir(), smb.on_mount("cifs", "rw,vers=3.1.1,nolease", traced), 80, 25,
                     {"VELL_LOCK_WAIT=60"});
  // The try, then the wait's asks, refused.
  ASSERT_TRUE(session.wait_until([&] { return asks_answered(smb.tables.read("trace"), " = -1 EAGAIN") >= 3; }))
      << "the run never asked again\n" << session.screen_text() << smb.tables.read("trace");
  other_node.release();
  ASSERT_TRUE(session.wait_until([&] { return asks_answered(smb.tables.read("trace"), " = 0") > 0; }))
      << "the run was never granted the lock\n" << smb.tables.read("trace");
  // Long enough for many asks.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(asks_answered(smb.tables.read("trace"), " = 0"), 1)
      << "the run took the lock again while the earlier node waited";
  EXPECT_TRUE(smb.board.read("Status.Dat") == board_before())
      << "the run saved before the earlier node\n" << smb.tables.read("trace");
  earlier.release();
  EXPECT_EQ(session.wait_exit(30000), 0) << session.screen_text();
  EXPECT_TRUE(smb.board.read("Status.Dat") == board_after()) << "the amounts did not land";
}

// The command run with its monotonic clock set, in a time namespace of
// its own, to seconds_before the next instant at which the clock's
// milliseconds, cut to 32 bits with a sign, turn from most to least (2^31
// milliseconds from the machine's start, and every 2^32 after).
std::vector<std::string> with_milliseconds_turning_in(long seconds_before, const std::vector<std::string>& command) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long turn = 1LL << 31;
  const long long cycle = 1LL << 32;
  long long now_ms = static_cast<long long>(now.tv_sec) * 1000;
  long long next = turn + ((now_ms + 60000 - turn) / cycle + 1) * cycle;
  if (now_ms + 60000 < turn) next = turn;
  long long offset = (next - seconds_before * 1000) / 1000 - now.tv_sec;
  std::vector<std::string> argv{"unshare", "--time", "--fork", "--monotonic", std::to_string(offset)};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// A machine up for weeks (a board PC), whose monotonic clock passes 2^31
// milliseconds while a run on its disk is held back behind a place that
// stays taken: it is held back only for a while, not to the longest wait,
// and saves.
// Not under wine: a time namespace changes Linux's clock, not wine's.
TEST(WaitOrder, APlaceNeverLetGoHoldsARunBackOnlyForAWhileAsTheClocksMillisecondsPass2To31) {
  if (getuid() != 0) GTEST_SKIP() << "a time namespace needs root";
  ScratchBoard board;
  ProcessEnd probe = run_plain(board.dir(), with_milliseconds_turning_in(15, {"true"}));
  if (probe.status != 0) GTEST_SKIP() << "no time namespace here: " << probe.output;
  board.write("Status.Dat", board_before());
  HeldSaveLock other_node(board);
  ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
  HeldPlace stopped(board.path("Status.Lck"), 5);
  ASSERT_TRUE(stopped.held()) << "the stopped node's place could not be taken";
  PtySession session(board.dir(), with_milliseconds_turning_in(15, downloads()), 80, 25, {"VELL_LOCK_WAIT=60"});
  ASSERT_TRUE(session.wait_for_text(kTotals)) << session.screen_text();
  pid_t run = 0;
  ASSERT_TRUE(session.wait_until([&] { return (run = child_of(session.pid())) != 0 && waiting_apart(run); }))
      << "the run never waited for the lock\n" << session.screen_text();
  // Past the try, into the wait, for more certain.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  other_node.release();
  EXPECT_EQ(session.wait_exit(60000), 0) << session.screen_text();
  EXPECT_TRUE(board.read("Status.Dat") == board_after()) << "the amounts did not land";
}

}  // namespace
