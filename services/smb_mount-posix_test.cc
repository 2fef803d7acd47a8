/*
 * Checks how a mount is told from mountinfo text, mostly with made-up tables handed straight to
 * smb_mount_in, so that no network mount is needed. The sample lines differ in kind, in options
 * and in the number of optional fields, which moves the dash that the parser looks for. The last
 * test alone goes through an open file and the system's own mountinfo.
 */
#include "services/smb_mount-posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Lines as Linux 6.1 writes them: a disk, a tmpfs, an NFS mount and the
// cifs mounts of one board, with nolease and without.
const std::string kDisk = "29 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";
// Its major number is 0 as for the network mounts, yet no flag may be set: the kind decides, not
// the number.
const std::string kTmpfs = "30 29 0:26 / /run rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,size=100k,mode=755\n";
const std::string kNfs =
    "31 29 0:31 / /mnt/nfs4 rw,relatime shared:7 - nfs4 server:/srv/board/nfs4 "
    "rw,vers=4.2,rsize=524288,hard,proto=tcp,timeo=600,retrans=2,sec=sys,local_lock=none\n";
// No optional fields here, so the dash is at index 6, the first place looked at.
const std::string kCifsLeases =
    "33 25 0:29 / /mnt/smb rw,relatime - cifs //server/board "
    "rw,vers=3.1.1,cache=strict,username=root,uid=0,noforceuid,gid=0,noforcegid,addr=10.213.9.1,"
    "soft,nounix,serverino,mapposix,echo_interval=60,actimeo=1,closetimeo=1\n";
const std::string kCifsNoLease =
    "34 25 0:30 / /mnt/smb rw,relatime - cifs //server/board "
    "rw,vers=3.1.1,cache=strict,nolease,username=root,uid=0,noforceuid,gid=0,noforcegid,addr=10.213.9.1,"
    "soft,nounix,serverino,mapposix,echo_interval=60,actimeo=1,closetimeo=1\n";
// Optional fields before the " - ", a mount point with a blank in it, and
// the smb3 kind, nolease the last option.
const std::string kSmb3NoLease =
    "35 25 0:32 / /mnt/the\\040board rw,relatime shared:9 master:2 - smb3 //nas/board rw,vers=3.0,nolease\n";
// An option that only contains the word is not it.
const std::string kCifsLookalike =
    "36 25 0:33 / /mnt/other rw - cifs //nas/nolease rw,vers=3.1.1,nolease_not,cache=strict\n";
// The other file systems whose servers queue the waiters for a lock.
const std::string kNfs3 = "37 29 0:34 / /mnt/nfs3 rw - nfs server:/srv/board/nfs3 rw,vers=3,hard,proto=tcp\n";
// The one sample that sets both queued_far and fuse, since its kind begins with "fuse.".
const std::string kGluster =
    "38 29 0:35 / /mnt/gluster rw - fuse.glusterfs server:/board rw,user_id=0,group_id=0,allow_other\n";
const std::string kCeph = "39 29 0:36 / /mnt/ceph rw - ceph 10.0.0.1:6789:/ rw,name=admin\n";
// A FUSE file system on a block device of this machine is no lock server.
const std::string kFuseblk = "40 29 8:17 / /mnt/usb rw - fuseblk /dev/sdb1 rw,user_id=0,group_id=0\n";

TEST(SmbMountIn, TellsTheKindAndTheLeasesOfTheBoardsMount) {
  // All the lines stand in one text, so each lookup also has to pass over the lines of the other
  // devices.
  const std::string all = kDisk + kTmpfs + kNfs + kCifsLeases + kCifsNoLease + kSmb3NoLease + kCifsLookalike + kNfs3 +
                          kGluster + kCeph + kFuseblk;
  struct Case {
    const char* what;
    unsigned int major;
    unsigned int minor;
    bool smb;
    bool leases;
    bool queued_far;
    bool fuse;
  };
  // smb_mount_in does not filter by major number (smb_mount_of_device does that), so the rows for
  // 254:1 and 8:17 really are parsed, and their flags stay false because of their kinds.
  const Case cases[] = {
      {"a disk", 254, 1, false, false, false, false},
      {"a tmpfs", 0, 26, false, false, false, false},
      {"an NFS mount", 0, 31, false, false, true, false},
      {"cifs with its defaults takes leases", 0, 29, true, true, false, false},
      {"cifs with nolease", 0, 30, true, false, false, false},
      {"smb3, optional fields and an escaped blank", 0, 32, true, false, false, false},
      {"an option that only begins with nolease", 0, 33, true, true, false, false},
      {"NFSv3", 0, 34, false, false, true, false},
      {"GlusterFS", 0, 35, false, false, true, true},
      {"CephFS", 0, 36, false, false, true, false},
      {"fuseblk", 8, 17, false, false, false, false},
      {"a device of no line", 0, 99, false, false, false, false},
      {"the minor number alone does not match", 1, 29, false, false, false, false},
  };
  for (const Case& c : cases) {
    SmbMount mount = smb_mount_in(all, c.major, c.minor);
    EXPECT_EQ(mount.smb, c.smb) << c.what;
    EXPECT_EQ(mount.leases, c.leases) << c.what;
    EXPECT_EQ(mount.queued_far, c.queued_far) << c.what;
    EXPECT_EQ(mount.fuse, c.fuse) << c.what;
  }
}

// Each text names device 0:29 where it has a line at all, so it is the missing part that makes the
// parser refuse. Without a dash the search runs to the end of the nine fields; with nothing after
// it, the dash at 6 is the last of seven; with three fields the search never begins.
TEST(SmbMountIn, ALineCutShortIsNoMount) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"no dash", "33 25 0:29 / /mnt/smb rw,relatime cifs //server/board rw\n"},
      {"nothing after the dash", "33 25 0:29 / /mnt/smb rw,relatime -\n"},
      {"the device field alone", "33 25 0:29\n"},
      {"no text", ""},
  };
  for (const Case& c : cases) {
    SmbMount mount = smb_mount_in(c.text, 0, 29);
    EXPECT_FALSE(mount.smb) << c.what;
    EXPECT_FALSE(mount.leases) << c.what;
  }
}

TEST(SmbMountIn, ADeviceNumberMatchesWhole) {
  // 0:2 and 0:9 are parts of 0:29, 10:29 holds it.
  EXPECT_FALSE(smb_mount_in(kCifsLeases, 0, 2).smb);
  EXPECT_FALSE(smb_mount_in(kCifsLeases, 0, 9).smb);
  EXPECT_FALSE(smb_mount_in(kCifsLeases, 10, 29).smb);
  // The same line is found under its own number, so the refusals above come from the number and
  // not from a line that cannot be read.
  EXPECT_TRUE(smb_mount_in(kCifsLeases, 0, 29).smb);
}

// Eight fields, the dash at 6 and the kind at 7: the options would be at 9, so they are not looked
// at and leases keeps the true it was given for an SMB kind.
TEST(SmbMountIn, AKindWithoutOptionsTakesLeases) {
  SmbMount mount = smb_mount_in("33 25 0:29 / /mnt/smb rw - cifs\n", 0, 29);
  EXPECT_TRUE(mount.smb);
  EXPECT_TRUE(mount.leases);
}

TEST(SmbMountOf, AFileOnThisMachinesDisksIsNotSmb) {
  // A file in /proc is on a device with major number 0, so the lookup goes on to read mountinfo
  // instead of stopping at the check for disks.
  int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  SmbMount mount = smb_mount_of(fd);
  close(fd);
  EXPECT_FALSE(mount.smb);
  EXPECT_FALSE(mount.leases);
}

}  // namespace
