// A board whose file system or network fails at the opening of Status.Dat
// (both looks, the second under the save lock) or of the lock file: the
// run reports the failure with its number and saves nothing, where a
// missing or refused Status.Dat shows the not-found screen with status 0.
#include <gtest/gtest.h>

#include "tests/processes.h"
#include "tests/scratch_board.h"

namespace {

struct OpeningCase {
  const char* what;
  std::vector<std::string> injections;  // on the calls on Status.Dat
  bool lock_file_there;
  int status;
  const char* report;  // nullptr: the not-found screen
};

const OpeningCase kOpenings[] = {
    // The client has given its server up: every look fails alike.
    {"not connected", {"-e", "inject=openat:error=ENOTCONN"}, true, 162, "Runtime error 162 at 0000:0108."},
    {"timed out", {"-e", "inject=openat:error=ETIMEDOUT"}, true, 162, "Runtime error 162 at 0000:0108."},
    {"server down", {"-e", "inject=openat:error=EHOSTDOWN"}, true, 162, "Runtime error 162 at 0000:0108."},
    {"no route", {"-e", "inject=openat:error=EHOSTUNREACH"}, true, 162, "Runtime error 162 at 0000:0108."},
    {"network down", {"-e", "inject=openat:error=ENETDOWN"}, true, 162, "Runtime error 162 at 0000:0108."},
    {"network unreachable", {"-e", "inject=openat:error=ENETUNREACH"}, true, 162, "Runtime error 162 at 0000:0108."},
    {"device gone", {"-e", "inject=openat:error=ENODEV"}, true, 151, "Runtime error 151 at 0000:0108."},
    {"no device", {"-e", "inject=openat:error=ENXIO"}, true, 151, "Runtime error 151 at 0000:0108."},
    {"I/O error", {"-e", "inject=openat:error=EIO"}, true, 161, "Runtime error 161 at 0000:0108."},
    // A stale handle at the first look is looked for again under the
    // lock; one that stays stale there is the server's failure.
    {"stale at both looks", {"-e", "inject=openat:error=ESTALE"}, true, 162, "Runtime error 162 at 0000:0108."},
    {"the opened file's status lost",
     {"-e", "inject=fstat,newfstatat,statx:error=ENOTCONN"},
     true,
     162,
     "Runtime error 162 at 0000:0108."},
    // Missing, but its directory cannot be looked at: the network's failure.
    {"missing, its directory unreachable",
     {"-P", ".", "-e", "inject=openat:error=ENOENT", "-e", "inject=newfstatat:error=ENOTCONN"},
     true,
     162,
     "Runtime error 162 at 0000:0108."},
    // Missing, or this user's run may not open it: the screen, as ever.
    {"missing", {"-e", "inject=openat:error=ENOENT"}, true, 0, nullptr},
    {"missing, no lock file yet", {"-e", "inject=openat:error=ENOENT"}, false, 0, nullptr},
    {"refused", {"-e", "inject=openat:error=EACCES"}, true, 0, nullptr},
    {"refused, no lock file yet", {"-e", "inject=openat:error=EACCES"}, false, 0, nullptr},
    {"read-only file system", {"-e", "inject=openat:error=EROFS"}, true, 0, nullptr},
    {"a directory", {"-e", "inject=openat:error=EISDIR"}, true, 0, nullptr},
    {"too many open files", {"-e", "inject=openat:error=EMFILE"}, true, 0, nullptr},
};

TEST(UnreachableBoard, AFailingDeviceOrNetworkAtAnOpeningIsReportedAndAMissingFileShowsTheScreen) {
  for (const OpeningCase& c : kOpenings) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    std::string before = status_record_bytes({{5442, 10}});
    board.write("Status.Dat", before);
    if (c.lock_file_there) board.write("Status.Lck", "");
    // Status.Dat by its name and, for the calls on a handle, its whole
    // path.
    std::vector<std::string> options{"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-e",
                                     "trace=openat,fstat,newfstatat,statx"};
    options.insert(options.end(), c.injections.begin(), c.injections.end());
    ProcessEnd end = run_plain(board.dir(), under_strace(options, tool_command("Vellmsgs", {"1"})));
    EXPECT_EQ(end.status, c.status) << end.output;
    bool screen = end.output.find("could not find the Status.Dat file") != std::string::npos;
    if (c.report == nullptr) {
      EXPECT_TRUE(screen) << end.output;
      EXPECT_EQ(end.output.find("Runtime error"), std::string::npos) << end.output;
    } else {
      EXPECT_FALSE(screen) << end.output;
      EXPECT_NE(end.output.find(std::string(c.report) + "\r\n"), std::string::npos) << end.output;
    }
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
    EXPECT_FALSE(board.exists("Status.Tmp"));
  }
}

// A Status.Dat missing at the first look is looked for again under the
// save lock: a lock file that cannot be reached then is the network's
// failure, not a missing status file.
TEST(UnreachableBoard, ALockFileThatCannotBeReachedAtTheSecondLookIsReported) {
  for (const char* error : {"ENOTCONN", "ETIMEDOUT", "EIO"}) {
    SCOPED_TRACE(error);
    ScratchBoard board;
    board.write("Status.Lck", "");
    std::vector<std::string> options{"-P", "Status.Lck", "-e", "trace=openat", "-e",
                                     std::string("inject=openat:error=") + error};
    ProcessEnd end = run_plain(board.dir(), under_strace(options, tool_command("Vellmsgs", {"1"})));
    std::string number = std::string(error) == "EIO" ? "161" : "162";
    EXPECT_EQ(end.status, std::stoi(number)) << end.output;
    EXPECT_EQ(end.output.find("could not find the Status.Dat file"), std::string::npos) << end.output;
    EXPECT_NE(end.output.find("Runtime error " + number + " at 0000:0100.\r\n"), std::string::npos) << end.output;
    EXPECT_EQ(board.names(), std::vector<std::string>{"Status.Lck"});
  }
}

// A failure injected at a call on one of the board's files, which either
// passes and the save lands, or stays and is reported with nothing saved.
struct PassingFault {
  const char* what;
  std::vector<std::string> options;  // strace's: the file, the calls traced and the injection
  int status;
  const char* report;  // nullptr: saved
};

void expect_saved_or_reported(const PassingFault& c) {
  SCOPED_TRACE(c.what);
  ScratchBoard board;
  std::string before = status_record_bytes({{5442, 10}});
  board.write("Status.Dat", before);
  board.write("Status.Lck", "");
  std::vector<std::string> options = c.options;
  // For the calls on a handle, Status.Dat's whole path.
  options.insert(options.begin(), {"-P", board.path("Status.Dat")});
  ProcessEnd end = run_plain(board.dir(), under_strace(options, tool_command("Vellmsgs", {"1"})));
  EXPECT_EQ(end.status, c.status) << end.output;
  if (c.report == nullptr) {
    EXPECT_TRUE(board.read("Status.Dat") == status_record_bytes({{5442, 11}})) << end.output;
  } else {
    EXPECT_NE(end.output.find(std::string(c.report) + "\r\n"), std::string::npos) << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  }
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

// A Status.Dat opened at the first look and replaced by another machine's
// save before its read is gone from an NFS server (ESTALE): it is read
// again under the lock, and the save lands. One that stays unreadable
// there is the device's or network's failure, reported with nothing saved.
TEST(UnreachableBoard, AStatusFileThatFailsItsFirstReadIsReadAgainUnderTheLock) {
  auto on_reads = [](const char* injection) {
    return std::vector<std::string>{"-P", "Status.Dat", "-e", "trace=read", "-e", injection};
  };
  const PassingFault cases[] = {
      {"stale once", on_reads("inject=read:error=ESTALE:when=1"), 0, nullptr},
      {"an I/O error once", on_reads("inject=read:error=EIO:when=1"), 0, nullptr},
      {"stale at both looks", on_reads("inject=read:error=ESTALE"), 162, "Runtime error 162 at 0000:0110."},
      {"not connected at both looks", on_reads("inject=read:error=ENOTCONN"), 162, "Runtime error 162 at 0000:0110."},
  };
  for (const PassingFault& c : cases) expect_saved_or_reported(c);
}

// A file that a lease is held on refuses an opening that does not wait
// (EAGAIN) while the lease is broken: on the board's own server, a file
// that its NFS server has delegated to a client. The opening is tried
// again until the lease is gone; one that stays refused for seconds is
// reported, nothing saved.
TEST(UnreachableBoard, AnOpeningRefusedWhileALeaseIsBrokenIsTriedAgain) {
  auto on_openings = [](const char* file, const char* injection) {
    return std::vector<std::string>{"-P", file, "-e", "trace=openat", "-e", injection};
  };
  const PassingFault cases[] = {
      {"Status.Dat, at the first look", on_openings("Status.Dat", "inject=openat:error=EAGAIN:when=1..3"), 0, nullptr},
      {"Status.Dat, under the lock", on_openings("Status.Dat", "inject=openat:error=EAGAIN:when=2..4"), 0, nullptr},
      {"the lock file", on_openings("Status.Lck", "inject=openat:error=EAGAIN:when=1..3"), 0, nullptr},
      {"Status.Dat, for good", on_openings("Status.Dat", "inject=openat:error=EAGAIN"), 162,
       "Runtime error 162 at 0000:0108."},
      {"the lock file, for good", on_openings("Status.Lck", "inject=openat:error=EAGAIN"), 162,
       "Runtime error 162 at 0000:0120."},
  };
  for (const PassingFault& c : cases) expect_saved_or_reported(c);
}

// The break key while an opening is refused for a lease being broken ends
// the run at once, nothing saved: the run asks for the file no more than
// a few times after the key (each refusal here comes with the key).
TEST(UnreachableBoard, TheBreakKeyWhileAnOpeningIsRefusedForALeaseEndsTheRunAt255) {
  for (const char* file : {"Status.Dat", "Status.Lck"}) {
    SCOPED_TRACE(file);
    ScratchBoard board;
    ScratchBoard logs;
    std::string before = status_record_bytes({{5442, 10}});
    board.write("Status.Dat", before);
    board.write("Status.Lck", "");
    std::vector<std::string> options{"-P", file, "-e", "trace=openat", "-e", "inject=openat:error=EAGAIN:signal=SIGINT"};
    ProcessEnd end =
        run_plain(board.dir(), under_strace(options, tool_command("Vellmsgs", {"1"}), logs.path("trace")));
    EXPECT_EQ(end.status, 255) << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
    std::string trace = logs.read("trace");
    std::size_t openings = 0;
    for (std::size_t at = trace.find("openat("); at != std::string::npos; at = trace.find("openat(", at + 1)) {
      ++openings;
    }
    EXPECT_LE(openings, 4u) << file << " was asked for " << openings << " times after the break key";
  }
}

}  // namespace
