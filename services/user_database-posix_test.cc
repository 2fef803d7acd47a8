#include "services/user_database-posix.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/test_directory.h"

namespace {

TEST(UserDatabase, GivesThePrimaryGroupAndEveryGroupThatNamesTheUser) {
  ScratchDirectory dir;
  // A line whose id field is empty counts for nobody, never for id 0.
  std::ofstream("passwd") << "noid:x::2009::/:/bin/sh\n"
                             "root:x:0:0:root:/root:/bin/sh\n"
                                       "damaged:x:2000\n"
                                       "sysop:x:2000:2005:Sysop:/home/sysop:/bin/sh\n"
                                       "cosysop:x:2001:2001::/home/cosysop:/bin/sh\n";
  std::ofstream("group") << "board:x:3000:cosysop,sysop\n"
                                      "sysopish:x:3001:sysops,cosysop\n"
                                      "nodes:x:3002:sysop\n"
                                      "broken:x:abc:sysop\n"
                                      "empty:x:3003:\n"
                                      "noid:x::root,sysop\n";
  std::vector<gid_t> groups;
  ASSERT_TRUE(groups_of_user(2000, groups, "passwd", "group"));
  EXPECT_EQ(groups, (std::vector<gid_t>{2005, 3000, 3002}));
  ASSERT_TRUE(groups_of_user(2001, groups, "passwd", "group"));
  EXPECT_EQ(groups, (std::vector<gid_t>{2001, 3000, 3001}));
  ASSERT_TRUE(groups_of_user(0, groups, "passwd", "group"));
  EXPECT_EQ(groups, (std::vector<gid_t>{0}));
  EXPECT_FALSE(groups_of_user(2002, groups, "passwd", "group"));
  EXPECT_FALSE(groups_of_user(2000, groups, "missing", "group"));
}

// An id beyond 32 bits is a damaged line: not its low 32 bits (group 3001
// or, as the primary group, 2005) nor the highest id, 4294967295.
TEST(UserDatabase, AnIdWiderThan32BitsCountsForNobody) {
  ScratchDirectory dir;
  std::ofstream("passwd") << "sysop:x:2000:2000::/home/sysop:/bin/sh\n"
                             "wide:x:2001:4294969301::/home/wide:/bin/sh\n"
                             "wider:x:4294969298:2000::/home/wider:/bin/sh\n";
  std::ofstream("group") << "board:x:4294970297:sysop\n"
                            "nodes:x:18446744073709554618:sysop\n";
  std::vector<gid_t> groups;
  ASSERT_TRUE(groups_of_user(2000, groups, "passwd", "group"));
  EXPECT_EQ(groups, std::vector<gid_t>{2000});
  EXPECT_FALSE(groups_of_user(2001, groups, "passwd", "group"));
  EXPECT_FALSE(groups_of_user(2002, groups, "passwd", "group"));
  EXPECT_FALSE(groups_of_user(4294967295u, groups, "passwd", "group"));
}

// An id with anything but digits after it is a damaged line, not the id
// its digits begin with: a user id, a primary group or a group's id.
TEST(UserDatabase, AnIdWithTrailingCharactersCountsForNobody) {
  ScratchDirectory dir;
  std::ofstream("passwd") << "sysop:x:2000:2000::/home/sysop:/bin/sh\n"
                             "damaged:x:2001x:2001::/home/damaged:/bin/sh\n"
                             "cosysop:x:2002:2002 ::/home/cosysop:/bin/sh\n";
  std::ofstream("group") << "board:x:3000x:sysop\n"
                            "nodes:x:3001-:sysop\n"
                            "staff:x:3002:sysop\n";
  std::vector<gid_t> groups;
  ASSERT_TRUE(groups_of_user(2000, groups, "passwd", "group"));
  EXPECT_EQ(groups, (std::vector<gid_t>{2000, 3002}));
  EXPECT_FALSE(groups_of_user(2001, groups, "passwd", "group"));
  EXPECT_FALSE(groups_of_user(2002, groups, "passwd", "group"));
}

}  // namespace
