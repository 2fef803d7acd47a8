// What a board mounted over SMB by Linux's cifs client does with the save
// lock, as the mount's line in /proc/self/mountinfo tells it. Under a
// lease the client answers byte-range lock requests itself and hands the
// locks to the server only when the lease is broken, which can fail: two
// machines then each hold the lock. A mount made with nolease takes no
// lease, and every lock request goes to the server. A blocking request
// over SMB is queued by the server, which grants some late, past the
// longest wait; the lock is asked for again and again instead.
#pragma once

#include <string>

struct SmbMount {
  bool smb = false;         // a cifs or smb3 mount
  bool leases = false;      // made without nolease: the client may keep the locks to itself
  // NFS, CephFS or a FUSE file system: each lock request a round trip to
  // a server that queues the waiters itself, and no SMB client's node
  // among them.
  bool queued_far = false;
  // A FUSE file system (GlusterFS, MooseFS): its client answers a look at
  // an open file from its server, and a look more costs a round trip.
  bool fuse = false;
};

// The mount of the device major:minor in mountinfo, the text of a
// /proc/PID/mountinfo file: its kind, and whether its options (those of
// the file system, after the " - ") name nolease. No line of that device,
// or another kind of file system: not SMB.
SmbMount smb_mount_in(const std::string& mountinfo, unsigned int major, unsigned int minor);

// The mount that holds the open file fd, from this process's mountinfo.
// Only a device whose major number is 0 (no disk: network and cluster
// file systems, tmpfs) is looked for there; the answer is kept for the
// run. Not SMB where the system keeps no such file or the file cannot be
// read.
SmbMount smb_mount_of(int fd);
// The same for a file on the device major:minor, known already.
SmbMount smb_mount_of_device(unsigned int major_number, unsigned int minor_number);
