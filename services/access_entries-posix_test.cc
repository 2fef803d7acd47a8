// The widening of an access list where the new file could not keep the old
// owner or group: every combination of owner kept or not, group kept or
// not, a mask or none, a named group entry or none, and the old owner known
// to the user database or not, checked user by user against what the
// kernel's access check grants on the old file and on the new one.
#include "services/access_entries-posix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kOldOwner = 1001;
constexpr std::uint32_t kSaver = 1002;
constexpr std::uint32_t kOldGroup = 2001;
constexpr std::uint32_t kSaversGroup = 2002;  // the new file's group where the old one is not kept
constexpr std::uint32_t kThirdGroup = 2005;

struct User {
  const char* who;
  std::uint32_t uid;
  std::vector<std::uint32_t> groups;
};

bool member_of(const User& user, std::uint32_t group) {
  return std::find(user.groups.begin(), user.groups.end(), group) != user.groups.end();
}

// What the kernel grants user on a file of that owner and group: the owner
// entry; else a named user entry, limited by the mask; else every matching
// group-class entry together, limited by the mask; else what everyone may do.
std::uint16_t rights_of(const User& user, std::uint32_t owner, std::uint32_t group,
                        const std::vector<AccessEntry>& entries) {
  std::uint16_t mask = 7;
  std::uint16_t owner_rights = 0;
  std::uint16_t other_rights = 0;
  for (const AccessEntry& entry : entries) {
    if (entry.tag == kMaskEntry) mask = entry.permissions;
    if (entry.tag == kOwnerEntry) owner_rights = entry.permissions;
    if (entry.tag == kOtherEntry) other_rights = entry.permissions;
  }
  if (user.uid == owner) return owner_rights;
  for (const AccessEntry& entry : entries) {
    if (entry.tag == kUserEntry && entry.id == user.uid) return entry.permissions & mask;
  }
  bool matched = false;
  std::uint16_t rights = 0;
  for (const AccessEntry& entry : entries) {
    if ((entry.tag == kOwningGroupEntry && member_of(user, group)) ||
        (entry.tag == kGroupEntry && member_of(user, entry.id))) {
      matched = true;
      rights |= entry.permissions & mask;
    }
  }
  return matched ? rights : other_rights;
}

std::string rights_text(std::uint16_t rights) {
  return std::string{(rights & 4) != 0 ? 'r' : '-', (rights & 2) != 0 ? 'w' : '-', (rights & 1) != 0 ? 'x' : '-'};
}

struct OldFile {
  std::uint32_t mode;  // owner, group and everyone else, as the permission bits give them
  int mask;            // -1: none
  std::uint32_t named_group;
  std::uint16_t named_rights;  // with named_group 0: no named group entry
};

FileAccess access_of(const OldFile& old) {
  FileAccess access;
  access.known = true;
  access.owner = kOldOwner;
  access.group = kOldGroup;
  std::vector<AccessEntry> entries = {
      {kOwnerEntry, static_cast<std::uint16_t>(old.mode >> 6 & 7), kNoId},
      {kOwningGroupEntry, static_cast<std::uint16_t>(old.mode >> 3 & 7), kNoId},
      {kOtherEntry, static_cast<std::uint16_t>(old.mode & 7), kNoId},
  };
  if (old.named_group != 0) entries.push_back({kGroupEntry, old.named_rights, old.named_group});
  if (old.mask >= 0) entries.push_back({kMaskEntry, static_cast<std::uint16_t>(old.mask), kNoId});
  access.mode = mode_of(entries);
  if (needs_list(entries)) access.access_list = access_list_bytes(entries);
  return access;
}

TEST(AccessWidening, NobodyGainsARightAndNobodyLosesOne) {
  const std::uint32_t modes[] = {0664, 0640, 0604, 0460};
  const int masks[] = {-1, 7, 6, 4};
  struct Named {
    std::uint32_t group;
    std::uint16_t rights;
  };
  const Named named_entries[] = {{0, 0}, {kThirdGroup, 6}, {kThirdGroup, 7}, {kSaversGroup, 4}};
  for (bool owner_kept : {true, false}) {
    for (bool group_kept : {true, false}) {
      for (bool owner_known : {true, false}) {
        for (std::uint32_t mode : modes) {
          for (int mask : masks) {
            for (const Named& named : named_entries) {
              // A list with a named entry always has a mask.
              if (named.group != 0 && mask < 0) continue;
              OldFile old{mode, mask, named.group, named.rights};
              FileAccess access = access_of(old);
              // The saver keeps the old group only by being in it; one who
              // is not gives the new file a group of their own.
              User saver{"the saver", owner_kept ? kOldOwner : kSaver,
                         group_kept ? std::vector<std::uint32_t>{kSaversGroup, kOldGroup}
                                    : std::vector<std::uint32_t>{kSaversGroup}};
              FileAccess now;
              now.known = true;
              now.owner = saver.uid;
              now.group = group_kept ? kOldGroup : kSaversGroup;
              User old_owner{"the old owner", kOldOwner,
                             owner_kept ? saver.groups : std::vector<std::uint32_t>{kOldGroup}};
              GroupMemberships memberships;
              memberships.saver_groups = saver.groups;
              memberships.old_owner_known = owner_known;
              if (owner_known) memberships.old_owner_groups = old_owner.groups;
              const User users[] = {
                  old_owner,
                  saver,
                  {"a member of the old group", 1003, {kOldGroup}},
                  {"a member of the saver's group", 1004, {kSaversGroup}},
                  {"a member of the third group", 1005, {kThirdGroup}},
                  {"a member of the old and the saver's group", 1006, {kOldGroup, kSaversGroup}},
                  {"a stranger", 1007, {}},
              };
              std::vector<AccessEntry> before = old_access_entries(access);
              std::vector<AccessEntry> after = widened_access_list(access, now, memberships);
              // The new group's members whom the old list did not name had
              // what everyone had, or what a group entry gave them: not
              // knowing their other groups, the widening gives them no more
              // than any group-class entry gave, and they keep all only
              // where everyone had no more than that.
              bool new_group_unnamed = !group_kept && named.group != kSaversGroup;
              std::uint16_t least_group_rights = 7;
              for (const AccessEntry& entry : before) {
                if (entry.tag == kOwningGroupEntry || entry.tag == kGroupEntry) {
                  least_group_rights &= entry.permissions & (mask < 0 ? 7 : mask);
                }
              }
              bool everyone_within_groups = (mode & 7 & ~least_group_rights) == 0;
              for (const User& user : users) {
                SCOPED_TRACE(std::string(user.who) + (owner_kept ? ", owner kept" : ", owner not kept") +
                             (group_kept ? ", group kept" : ", group not kept") +
                             (owner_known ? "" : ", old owner unknown") + ", mode 0" +
                             std::to_string(mode >> 6 & 7) + std::to_string(mode >> 3 & 7) +
                             std::to_string(mode & 7) + ", mask " +
                             (mask < 0 ? std::string("none") : rights_text(static_cast<std::uint16_t>(mask))) +
                             ", named group " + std::to_string(named.group) + ":" + rights_text(named.rights));
                std::uint16_t had = rights_of(user, kOldOwner, kOldGroup, before);
                std::uint16_t has = rights_of(user, now.owner, now.group, after);
                EXPECT_EQ(has & ~had, 0) << "gained " << rights_text(has & ~had);
                bool may_lose = user.uid == 1004 && new_group_unnamed && !everyone_within_groups;
                if (!may_lose) {
                  EXPECT_EQ(had & ~has, 0) << "lost " << rights_text(had & ~has);
                }
              }
            }
          }
        }
      }
    }
  }
}

// A member of the saver's group alone, where the old file let everyone read
// but its group not: the new group cannot be given what everyone had
// without giving it to members whom an old group entry held to less.
TEST(AccessWidening, TheNewGroupGetsNoMoreThanTheLeastOfTheOldGroupEntries) {
  FileAccess access = access_of({0604, -1, 0, 0});
  FileAccess now;
  now.known = true;
  now.owner = kOldOwner;
  now.group = kSaversGroup;
  std::vector<AccessEntry> after = widened_access_list(access, now, GroupMemberships{});
  User member{"a member of the saver's group", 1004, {kSaversGroup}};
  User old_member{"a member of the old group", 1003, {kOldGroup}};
  EXPECT_EQ(rights_text(rights_of(member, now.owner, now.group, after)), "---");
  EXPECT_EQ(rights_text(rights_of(old_member, now.owner, now.group, after)), "---");
}

// Lists the table above leaves out: a named entry of the saver's own, and an
// old owner whom two group entries match, one giving what the owner entry
// gave and one giving more. Each user, by the kernel's check, neither gains
// a right nor loses one.
TEST(AccessWidening, NamedUserEntriesAndAnOldOwnerInTwoGroupsKeepTheirRights) {
  struct Case {
    const char* what;
    std::vector<AccessEntry> entries;
    std::vector<std::uint32_t> old_owner_groups;
  };
  const Case cases[] = {
      {"the saver named, beyond the mask",
       {{kOwnerEntry, 6, kNoId}, {kUserEntry, 6, kSaver}, {kOwningGroupEntry, 4, kNoId}, {kMaskEntry, 4, kNoId},
        {kOtherEntry, 0, kNoId}},
       {kOldGroup}},
      {"the old owner in two groups, one giving more than the owner entry",
       {{kOwnerEntry, 4, kNoId}, {kOwningGroupEntry, 4, kNoId}, {kGroupEntry, 6, kThirdGroup}, {kMaskEntry, 6, kNoId},
        {kOtherEntry, 0, kNoId}},
       {kOldGroup, kThirdGroup}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileAccess access;
    access.known = true;
    access.owner = kOldOwner;
    access.group = kOldGroup;
    access.mode = mode_of(c.entries);
    access.access_list = access_list_bytes(c.entries);
    FileAccess now;
    now.known = true;
    now.owner = kSaver;
    now.group = kOldGroup;
    GroupMemberships memberships;
    memberships.saver_groups = {kSaversGroup, kOldGroup};
    memberships.old_owner_known = true;
    memberships.old_owner_groups = c.old_owner_groups;
    std::vector<AccessEntry> before = old_access_entries(access);
    std::vector<AccessEntry> after = widened_access_list(access, now, memberships);
    const User users[] = {
        {"the old owner", kOldOwner, c.old_owner_groups},
        {"the saver", kSaver, memberships.saver_groups},
        {"a member of the third group", 1005, {kThirdGroup}},
    };
    for (const User& user : users) {
      SCOPED_TRACE(user.who);
      std::uint16_t had = rights_of(user, kOldOwner, kOldGroup, before);
      std::uint16_t has = rights_of(user, now.owner, now.group, after);
      EXPECT_EQ(has & ~had, 0) << "gained " << rights_text(has & ~had);
      EXPECT_EQ(had & ~has, 0) << "lost " << rights_text(had & ~has);
    }
  }
}

}  // namespace
