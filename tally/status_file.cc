#include "tally/status_file.h"

#include "services/break_test.h"
#include "services/error_numbers.h"
#include "services/file_identity.h"
#include "services/file_system.h"
#include "services/io_error.h"
#include "services/lock.h"
#include "services/named_look.h"
#include "services/run_end.h"
#include "services/screen_writer.h"
#include "services/side_work.h"
#include "services/signal_handlers.h"
#include "tally/check_sites.h"
#include "tally/info_screens.h"
#include "tally/run_state.h"

namespace {

constexpr char kStatusName[] = "Status.Dat";
constexpr char kTempName[] = "Status.Tmp";
// Made beside the status file with its access, and left in place for good.
constexpr char kLockName[] = "Status.Lck";
constexpr auto kRecordSize = static_cast<std::uint16_t>(kStatusRecordSize);
// The manual page's advice for a save refused in a sticky board directory.
constexpr char kStickyDirectoryHint[] =
    "The board directory is sticky (chmod +t): only the owner of Status.Dat or of the directory may "
    "replace it, or remove a Status.Tmp left there. Give the board a directory of its own, shared by "
    "its group and set-group-ID (chmod 2770), not sticky; see FAILURES in man vell-tally.\r\n";

// The manual page's advice for a board mounted over SMB with leases.
constexpr char kLeasedMountHint[] =
    "The board is mounted over SMB without nolease: the client may keep the save lock to itself, "
    "and two machines could both save. Mount it with -o nolease; see SHARED BOARDS in man vell-tally.\r\n";

bool break_was_hit() { return break_pending != 0; }

// A lock that the board's mount may keep on this machine ends the run with
// the mount's site, and the operator is told how to mend it.
void check_lock_kept_on_client(const SaveLockOutcome& locked) {
  if (!locked.kept_on_client) return;
  set_report_hint(kLeasedMountHint);
  set_io_error(locked.failure);
  check_io(site::board_mount);
}

// A refusal where the board directory is sticky is the set-up's, which the
// operator is told how to mend.
void check_for_sticky_refusal(std::uint16_t site) {
  if (pending_io_error == error_number::access_denied && board_directory_is_sticky()) {
    set_report_hint(kStickyDirectoryHint);
  }
  check_io(site);
}

// Until the lock is held the break key still ends the run, with nothing
// saved; once it is held the save goes to its end, so that status 255
// always means that nothing was saved and 0 that it was.
void lock_for_the_save() {
  // The operator sees the totals while another node's save is waited for.
  flush_screen();
  SaveLockOutcome locked = take_save_lock(kLockName, status_file.name, break_was_hit);
  check_lock_kept_on_client(locked);
  store_io_result(locked.failure);
  check_io(site::save_lock);
  break_test();
  stop_break_tests();
}

// A new file that cannot be given the old one's access (on a file system
// without access lists, one that would shut out someone who may use the
// board) is removed again, and the run ends with the refusal.
void give_old_access(const FileAccess& access) {
  give_access(temp_file, access);
  if (pending_io_error == 0) return;
  std::uint16_t refusal = take_io_error();
  close_file(temp_file);
  erase_file(temp_file);
  take_io_error();
  set_io_error(refusal);
}

// Another node may be replacing Status.Dat at this instant, and on a
// cluster file system its name can then be missing for a moment, or stand
// for the file it had just before. Once the save lock is held that
// replacement is over: a file that still cannot be opened is missing or
// refused, or its device or network has failed. A lock file that cannot
// be had for a failing device or network ends the run with that failure,
// and so does a wait for the lock longer than the longest one. The break
// key ends the wait, with nothing saved.
std::uint16_t open_once_the_lock_is_held(std::uint16_t failure) {
  SaveLockOutcome locked = take_save_lock(kLockName, status_file.name, break_was_hit);
  check_lock_kept_on_client(locked);
  break_test();
  if (locked.failure != 0) {
    if (!opening_found_no_file(locked.failure) || locked.wait_timed_out) set_io_error(locked.failure);
    check_io(site::load_lock);
    return failure;
  }
  open_record_file(status_file, kRecordSize);
  failure = take_io_error();
  let_go_of_save_lock();
  return failure;
}

// The save stops short of the rename: the new file goes again, and the
// run ends with the failure, nothing saved. A Status.Tmp that is not the
// file this run made (a node that holds the lock now may have put its own
// there) is left to the run that made it; temp is the last look at its
// name.
void give_up_the_save(std::uint16_t failure, std::uint16_t at, const FileIdentity& own, const NamedLook& temp) {
  if (temp.failure == 0 && same_file(own, temp.identity)) erase_file(temp_file);
  take_io_error();
  set_io_error(failure);
  check_io(at);
}

// The identity of the file this run made, by its handle, as its server
// has it once written and flushed: the look by its name before the
// rename, which may be the server's answer too, is compared with it.
struct OwnFileLook {
  FileHandle handle = kNoFile;
  FileIdentity identity;
  std::uint16_t failure = 0;
  SideWork side;
};

void look_at_own_file(void* argument) {
  auto* look = static_cast<OwnFileLook*>(argument);
  look->failure = read_file_identity_from_server(look->handle, look->identity);
}

// The board directory, opened for the flush of its entries after the
// rename.
struct BoardDirectory {
  FileHandle handle = kNoFile;
  std::uint16_t failure = 0;
  bool asked = false;  // opened, or its opening failed
  SideWork side;
};

void open_directory(void* argument) {
  auto* directory = static_cast<BoardDirectory*>(argument);
  directory->failure = open_board_directory(directory->handle);
  directory->asked = true;
}

// Just before the rename, the save makes sure that it still holds the
// lock, that Status.Dat is still the very file it read under it, and that
// Status.Tmp is still the file it made: a node held up after its reading
// (a machine cut off from the board's server, suspended or stopped for
// long), whose server meanwhile let go of its lock and let another node
// save, would otherwise put back a record older than that node's saves;
// and such a node, going on, puts its own Status.Tmp in the place of the
// one the lock's holder made. Nothing but the rename follows.
// The lock comes first: once it is this run's again (taken back at once
// if it had been let go), no other node can save, and a look made after
// its answer shows any save made before it. The two files are then looked
// at at once, each look a round trip on a shared board, and both answers
// are in before either is used. The board directory, whose flush follows
// the rename, is opened at the same time, which on a shared board is a
// question to the server as well.
// held is the lock's answer (confirm_save_lock).
void confirm_nothing_changed(std::uint16_t held, const FileIdentity& read, const FileIdentity& own,
                             const FileIdentity& made, BoardDirectory& directory) {
  NamedLook temp;
  if (held != 0) {
    temp.failure = read_named_identity(temp_file.name, temp.identity);
    give_up_the_save(held, site::save_confirm_lock, own, temp);
  }
  // On this machine's own disk neither look asks a server, and a thread
  // would cost more than it saves: the run's thread makes both, and opens
  // the directory after the rename.
  temp.name = temp_file.name;
  if (!on_local_disk(read)) {
    start_named_look(temp, temp_file.name);
    start_side_work(directory.side, open_directory, &directory);
  }
  FileIdentity now = named_file_identity(status_file);
  std::uint16_t changed = take_io_error();
  finish_named_look(temp);
  finish_side_work(directory.side);
  if (changed == 0 && !same_file_unchanged(read, now)) changed = error_number::general_failure;
  if (changed != 0) give_up_the_save(changed, site::save_confirm_file, own, temp);
  // Another's Status.Tmp is left to the run that made it.
  std::uint16_t replaced = temp.failure;
  if (replaced == 0 && !(same_file(own, made) && same_file_unchanged(made, temp.identity))) {
    replaced = error_number::general_failure;
  }
  store_io_result(replaced);
  check_io(site::save_confirm_temp);
}

// The first reading, without the lock. The opening asks the file server
// nothing but the name (the file's type is known from its answer), so a
// file that another node has just replaced may fail only here, its server
// no longer knowing it: that failure is the opening's, and the file is
// looked for again under the lock. A file too short is no such failure.
// Returns that failure; the reading's own result stays pending.
std::uint16_t read_unlocked() {
  read_record(status_file, status_record.bytes.data());
  std::uint16_t read = take_io_error();
  if (read == 0 || read == error_number::short_read) {
    set_io_error(read);
    return 0;
  }
  close_file(status_file);
  take_io_error();
  return read;
}

}  // namespace

void load_status() {
  bind_file(status_file, kStatusName);
  open_record_file(status_file, kRecordSize);
  std::uint16_t failure = take_io_error();
  bool read = false;
  std::uint16_t reading = 0;
  if (failure == 0) {
    failure = read_unlocked();
    read = failure == 0;
    reading = take_io_error();
  }
  if (failure > 0) failure = open_once_the_lock_is_held(failure);
  // A board whose device, file system or network fails is no board without
  // a status file: the run reports the failure and saves nothing.
  if (failure > 0 && opening_found_no_file(failure)) show_not_found();
  store_io_result(failure);
  check_io(site::load_open);
  if (read) {
    store_io_result(reading);
  } else {
    read_record(status_file, status_record.bytes.data());
  }
  check_io(site::load_read);
  close_file(status_file);
  check_io(site::load_close);
}

void save_status() {
  // Other nodes of the board run these tools too; under the lock, this
  // run's amounts go onto the counters as the last run left them.
  lock_for_the_save();
  StatusRecord current;
  open_record_file(status_file, kRecordSize);
  check_io(site::save_reopen);
  read_record(status_file, current.bytes.data());
  check_io(site::save_reread);
  FileIdentity read = file_identity(status_file);
  check_io(site::save_identity);
  FileAccess access = file_access(status_file);
  check_io(site::save_access);
  close_file(status_file);
  check_io(site::save_close_status);
  add_amounts(current, *tool, tally_request);

  bind_file(temp_file, kTempName);
  create_record_file(temp_file, kRecordSize, access);
  check_for_sticky_refusal(site::save_create);
  write_record(temp_file, current.bytes.data());
  check_io(site::save_write);
  // After the write: a write by anyone but root clears the set-user-ID and
  // set-group-ID bits, which the old file's mode may carry.
  give_old_access(access);
  check_io(site::save_give_access);
  flush_file(temp_file);
  check_io(site::save_flush);
  // The file this run made, by its handle, which stays open through the
  // rename where the system lets it: while it is open no other file can
  // have its number, so another's file put in its place, by a node that
  // lost the lock and went on, is told apart from it; and a file system
  // that sets the times of a written file as its last handle closes
  // leaves them be until then. Off this machine's disks the look at its
  // handle goes out at the same time as the lock's second request, each a
  // question to the server; the looks by name come once both have
  // answered.
  bool stays_open = new_file_stays_open_through_its_rename();
  OwnFileLook own;
  own.handle = temp_file.handle;
  if (stays_open && !on_local_disk(read)) {
    start_side_work(own.side, look_at_own_file, &own);
  } else {
    look_at_own_file(&own);
  }
  std::uint16_t held = stays_open ? confirm_save_lock() : 0;
  finish_side_work(own.side);
  store_io_result(own.failure);
  check_io(site::save_temp_identity);
  // Where it cannot stay open, looked at once closed instead.
  FileIdentity made = own.identity;
  if (!stays_open) {
    close_file(temp_file);
    check_io(site::save_close_temp);
    made = named_file_identity(temp_file);
    check_io(site::save_temp_identity);
    held = confirm_save_lock();
  }
  BoardDirectory directory;
  confirm_nothing_changed(held, read, own.identity, made, directory);
  // The rename replaces the old file in one step: at every instant the
  // board finds either the whole old record or the whole new one.
  replace_file(temp_file, status_file.name);
  check_for_sticky_refusal(site::save_replace);
  // Closed while the lock is still held: times that the last closing sets
  // are the new Status.Dat's before the next node looks at it. The record
  // was flushed before the rename, so a failure of the closing (a network
  // file system's server lost just then) comes after a save that landed,
  // and is reported as such, once the rename has been made durable.
  std::uint16_t closing = 0;
  if (temp_file.state == FileState::open) {
    close_file(temp_file);
    closing = take_io_error();
  }
  // On this machine's disk the directory is opened now. A failure of its
  // opening before the rename is reported as its flush's.
  if (!directory.asked) open_directory(&directory);
  store_io_result(directory.failure != 0 ? directory.failure : flush_board_directory(directory.handle));
  check_io(site::save_flush_directory);
  store_io_result(closing);
  check_io(site::save_close_new_status);
  let_go_of_save_lock();
}
