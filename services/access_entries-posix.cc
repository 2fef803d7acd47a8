#include "services/access_entries-posix.h"

#include <algorithm>
#include <cstring>

namespace {

bool in_group_class(const AccessEntry& entry) {
  return entry.tag == kUserEntry || entry.tag == kGroupEntry || entry.tag == kOwningGroupEntry;
}

}  // namespace

std::vector<AccessEntry> parse_access_list(const std::string& bytes) {
  std::vector<AccessEntry> entries;
  for (std::size_t at = 4; at + 8 <= bytes.size(); at += 8) {
    AccessEntry entry{};
    std::memcpy(&entry.tag, bytes.data() + at, 2);
    std::memcpy(&entry.permissions, bytes.data() + at + 2, 2);
    std::memcpy(&entry.id, bytes.data() + at + 4, 4);
    entries.push_back(entry);
  }
  return entries;
}

std::string access_list_bytes(std::vector<AccessEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const AccessEntry& a, const AccessEntry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  std::string bytes(4 + 8 * entries.size(), '\0');
  std::memcpy(bytes.data(), &kAccessListVersion, 4);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(bytes.data() + 4 + 8 * i, &entries[i].tag, 2);
    std::memcpy(bytes.data() + 6 + 8 * i, &entries[i].permissions, 2);
    std::memcpy(bytes.data() + 8 + 8 * i, &entries[i].id, 4);
  }
  return bytes;
}

// The old file's list, or the one its permission bits stand for.
std::vector<AccessEntry> old_access_entries(const FileAccess& access) {
  if (!access.access_list.empty()) return parse_access_list(access.access_list);
  return {{kOwnerEntry, static_cast<std::uint16_t>(access.mode >> 6 & 7), kNoId},
          {kOwningGroupEntry, static_cast<std::uint16_t>(access.mode >> 3 & 7), kNoId},
          {kOtherEntry, static_cast<std::uint16_t>(access.mode & 7), kNoId}};
}

namespace {

std::uint16_t permissions_of(const std::vector<AccessEntry>& entries, std::uint16_t tag) {
  for (const AccessEntry& entry : entries) {
    if (entry.tag == tag) return entry.permissions;
  }
  return 0;
}

// What the mask lets the group-class entries give; all where there is none.
std::uint16_t mask_of(const std::vector<AccessEntry>& entries) {
  for (const AccessEntry& entry : entries) {
    if (entry.tag == kMaskEntry) return entry.permissions;
  }
  return 7;
}

}  // namespace

// The permission bits a list stands for: owner, group class (the mask where
// there is one) and everyone else.
std::uint32_t mode_of(const std::vector<AccessEntry>& entries) {
  bool has_mask = std::any_of(entries.begin(), entries.end(),
                              [](const AccessEntry& entry) { return entry.tag == kMaskEntry; });
  std::uint32_t group = permissions_of(entries, has_mask ? kMaskEntry : kOwningGroupEntry);
  return static_cast<std::uint32_t>(permissions_of(entries, kOwnerEntry)) << 6 | group << 3 |
         permissions_of(entries, kOtherEntry);
}

namespace {

// Whether the old owner, no longer the owner, has exactly the rights they
// had through the new list's group-class entries, or else through what
// everyone has: then an entry of their own would only outlive the group
// that gives them. A user who matches several group entries may do what
// any one of them allows.
bool rights_kept_without_entry(const std::vector<AccessEntry>& entries, std::uint32_t user,
                               std::uint32_t new_group, std::uint16_t had, const GroupMemberships& memberships) {
  if (!memberships.old_owner_known) return false;
  const std::vector<std::uint32_t>& groups = memberships.old_owner_groups;
  auto member_of = [&](std::uint32_t group) { return std::find(groups.begin(), groups.end(), group) != groups.end(); };
  bool matched = false;
  bool granted = false;
  for (const AccessEntry& entry : entries) {
    if (entry.tag == kUserEntry && entry.id == user) return false;
    bool matches = (entry.tag == kOwningGroupEntry && member_of(new_group)) ||
                   (entry.tag == kGroupEntry && member_of(entry.id));
    if (!matches) continue;
    matched = true;
    if ((entry.permissions & ~had) != 0) return false;  // a right gained
    if (entry.permissions == had) granted = true;
  }
  return matched ? granted : permissions_of(entries, kOtherEntry) == had;
}


// What the saver, not the old file's owner, could do with it: a named entry
// of theirs, else what the group-class entries of their groups allow, else
// what everyone may do; the mask limits the first two. The new file's
// owner entry, now theirs, gives them that: their rights through the group
// stay theirs, and they gain none.
std::uint16_t saver_had(const std::vector<AccessEntry>& entries, std::uint32_t saver, std::uint32_t old_group,
                        const GroupMemberships& memberships) {
  const std::vector<std::uint32_t>& groups = memberships.saver_groups;
  auto saver_in_group = [&](std::uint32_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
  };
  std::uint16_t mask = mask_of(entries);
  for (const AccessEntry& entry : entries) {
    if (entry.tag == kUserEntry && entry.id == saver) return entry.permissions & mask;
  }
  bool matched = false;
  std::uint16_t rights = 0;
  for (const AccessEntry& entry : entries) {
    if ((entry.tag == kOwningGroupEntry && saver_in_group(old_group)) ||
        (entry.tag == kGroupEntry && saver_in_group(entry.id))) {
      matched = true;
      rights |= entry.permissions & mask;
    }
  }
  return matched ? rights : permissions_of(entries, kOtherEntry);
}

}  // namespace

// Where the new file could not keep the old owner or group, they get named
// entries with the rights they had, so that everyone who could open the old
// file still can open the new one: the old group always, the old owner
// only where no group entry or what everyone may do gives them those rights
// already. The group the new file has instead gets only what its members
// had: its own named entry, else what everyone had and every group entry
// gave; the saver, the new owner, what they had. The mask is folded into
// the group-class entries first, so that nobody gains a right.
std::vector<AccessEntry> widened_access_list(const FileAccess& access, const FileAccess& now,
                                             const GroupMemberships& memberships) {
  bool owner_kept = now.owner == access.owner;
  bool group_kept = now.group == access.group;
  std::uint32_t new_group = now.group;
  std::vector<AccessEntry> entries = old_access_entries(access);
  std::uint16_t mask = mask_of(entries);
  std::vector<AccessEntry> widened;
  for (AccessEntry entry : entries) {
    if (entry.tag == kMaskEntry) continue;
    if (in_group_class(entry)) entry.permissions &= mask;
    widened.push_back(entry);
  }
  auto grant = [&](std::uint16_t tag, std::uint32_t id, std::uint16_t permissions) {
    for (AccessEntry& entry : widened) {
      if (entry.tag == tag && entry.id == id) {
        entry.permissions |= permissions;
        return;
      }
    }
    widened.push_back({tag, permissions, id});
  };
  if (!group_kept) {
    grant(kGroupEntry, access.group,
          static_cast<std::uint16_t>(permissions_of(entries, kOwningGroupEntry) & mask));
    // A member of the new group whom the old list did not name had what
    // everyone had, unless a group entry of the old list matched them: then
    // only what that entry gave, which may be less. Not knowing the other
    // groups of every member, the new group gets no more than any of them.
    std::uint16_t members_had = permissions_of(entries, kOtherEntry);
    bool named_entry = false;
    for (const AccessEntry& entry : entries) {
      if (entry.tag == kGroupEntry && entry.id == new_group) {
        members_had = entry.permissions & mask;
        named_entry = true;
      }
    }
    for (const AccessEntry& entry : entries) {
      if (!named_entry && (entry.tag == kGroupEntry || entry.tag == kOwningGroupEntry)) {
        members_had &= entry.permissions & mask;
      }
    }
    for (AccessEntry& entry : widened) {
      if (entry.tag == kOwningGroupEntry) entry.permissions = members_had;
    }
  }
  std::uint16_t owner_had = permissions_of(entries, kOwnerEntry);
  if (!owner_kept) {
    for (AccessEntry& entry : widened) {
      if (entry.tag == kOwnerEntry) entry.permissions = saver_had(entries, now.owner, access.group, memberships);
    }
    if (!rights_kept_without_entry(widened, access.owner, new_group, owner_had, memberships)) {
      grant(kUserEntry, access.owner, owner_had);
    }
  }
  std::uint16_t new_mask = 0;
  bool named = false;
  for (const AccessEntry& entry : widened) {
    if (entry.tag == kUserEntry || entry.tag == kGroupEntry) named = true;
    if (in_group_class(entry)) new_mask |= entry.permissions;
  }
  if (named) widened.push_back({kMaskEntry, new_mask, kNoId});
  return widened;
}

// Whether a list has entries beyond those the permission bits stand for.
bool needs_list(const std::vector<AccessEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const AccessEntry& entry) {
    return entry.tag == kUserEntry || entry.tag == kGroupEntry || entry.tag == kMaskEntry;
  });
}

// A reading right stays only beside a writing right.
std::uint16_t writers_only(std::uint16_t permissions) {
  return (permissions & 2) != 0 ? permissions : static_cast<std::uint16_t>(permissions & ~4);
}
