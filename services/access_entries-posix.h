// The entries of a POSIX access list as the kernel keeps them, and how a
// new file's list is made from the old file's so that everyone who could
// use the old file can use the new one, and nobody gains a right.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/file_access.h"

// The access list as the kernel stores it: a version word, then entries of
// tag, permission bits and id, sorted by tag and id.
inline constexpr std::uint32_t kAccessListVersion = 2;
inline constexpr std::uint16_t kOwnerEntry = 0x01;
inline constexpr std::uint16_t kUserEntry = 0x02;
inline constexpr std::uint16_t kOwningGroupEntry = 0x04;
inline constexpr std::uint16_t kGroupEntry = 0x08;
inline constexpr std::uint16_t kMaskEntry = 0x10;
inline constexpr std::uint16_t kOtherEntry = 0x20;
inline constexpr std::uint32_t kNoId = 0xFFFFFFFF;

struct AccessEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};

// The entries of a list in the kernel's bytes.
std::vector<AccessEntry> parse_access_list(const std::string& bytes);

// The kernel's bytes of a list, its entries sorted as the kernel wants them.
std::string access_list_bytes(std::vector<AccessEntry> entries);

// The old file's list, or the one its permission bits stand for.
std::vector<AccessEntry> old_access_entries(const FileAccess& access);

// The permission bits a list stands for: owner, group class (the mask where
// there is one) and everyone else.
std::uint32_t mode_of(const std::vector<AccessEntry>& entries);

// The groups that the widening of a list asks about, where the new file
// has another owner than the old one: the groups the system checks the
// saver by (its effective and supplementary groups), and the old owner's
// as the user database has them.
struct GroupMemberships {
  std::vector<std::uint32_t> saver_groups;
  bool old_owner_known = false;  // the user database has the old owner
  std::vector<std::uint32_t> old_owner_groups;
};

// Where the new file could not keep the old owner or group, they get named
// entries with the rights they had, so that everyone who could open the old
// file still can open the new one: the old group always, the old owner
// only where no group entry or what everyone may do gives them those rights
// already. The group the new file has instead gets only what its members
// had: its own named entry, else what everyone had and every group entry
// gave; the saver, the new owner, what they had. The mask is folded into
// the group-class entries first, so that nobody gains a right.
// Who is in which group comes from memberships, looked at only where the
// owner was not kept.
std::vector<AccessEntry> widened_access_list(const FileAccess& access, const FileAccess& now,
                                             const GroupMemberships& memberships);

// Whether a list has entries beyond those the permission bits stand for.
bool needs_list(const std::vector<AccessEntry>& entries);

// A reading right stays only beside a writing right.
std::uint16_t writers_only(std::uint16_t permissions);
