# The negative control of tests/network_board.sh: COUNT saves in a row with
# no lock at all, in the board folder it runs in. Each reads the posts
# counter of Status.Dat, adds one, writes the whole record to a file of
# its own and renames that over Status.Dat, as a save does; with no lock
# two at once read the same counter and one amount is lost. A save that
# fails on the way (a file replaced under it) is made again, up to ten
# times COUNT in all. How many were made goes to a file of its own in the
# board folder, Made.MACHINE.PID, for the test to count. One
# program for them all, perl (in every Debian system): under TCG each
# program started costs tens of milliseconds.
#   perl guest_unlocked_add.pl COUNT
use strict;
use warnings;

my $count = shift or die "usage: guest_unlocked_add.pl COUNT\n";
my $posts_offset = 5442;
# A name of this run's own: the machine's name (the kernel's, as
# `hostname` set it) and the process id.
open(my $name, '<', '/proc/sys/kernel/hostname') or die "hostname: $!\n";
chomp(my $machine = <$name>);
close($name);
my $own = "Status.Tmp.$machine.$$";

sub save_without_lock {
  open(my $in, '<:raw', 'Status.Dat') or return 0;
  my $record = do { local $/; <$in> };
  close($in);
  return 0 unless defined($record) && length($record) > $posts_offset + 1;
  my $posts = unpack('v', substr($record, $posts_offset, 2));
  substr($record, $posts_offset, 2) = pack('v', ($posts + 1) & 0xffff);
  open(my $out, '>:raw', $own) or return 0;
  print $out $record or return 0;
  close($out) or return 0;
  return rename($own, 'Status.Dat') ? 1 : 0;
}

my $saved = 0;
for (my $tries = 0; $saved < $count && $tries < 10 * $count; $tries++) {
  $saved += save_without_lock();
}
open(my $made, '>', "Made.$machine.$$") or die "Made.$machine.$$: $!\n";
print $made "$saved\n";
close($made) or die "Made.$machine.$$: $!\n";
