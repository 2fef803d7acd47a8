/*
 * Runs program_path_from_name over a table of start names and search paths, in a scratch tree with
 * one right answer and several near misses. The relative names, both in the tree and on the search
 * paths, rely on the scratch directory being the current one.
 */
#include "services/program_path-posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/test_directory.h"

namespace {

void make_file(const std::string& name, mode_t mode) {
  write_file(name, "#!/bin/sh\n");
  // chmod sets the bits exactly, whatever the umask. A failed ASSERT here leaves only this helper;
  // the test itself goes on.
  ASSERT_EQ(chmod(name.c_str(), mode), 0);
}

TEST(ProgramPathFromName, FindsTheFileAShellWouldStart) {
  ScratchDirectory scratch;
  // The scratch directory's own name may run through a link (/tmp on some
  // systems); the answers have every link resolved.
  std::string dir = std::filesystem::canonical(scratch.path()).string();
  // A directory of the wanted name: directories usually carry execute bits, so a lookup that
  // tested those alone would stop here.
  std::filesystem::create_directories("bin/tool");
  std::filesystem::create_directories("plain");
  std::filesystem::create_directories("real");
  // No execute bit for anyone, so the search must go on past it.
  make_file("plain/tool", 0644);
  make_file("real/tool", 0755);
  // Only an empty path entry may find this one; with "/nowhere:plain" it must stay unseen.
  make_file("tool", 0755);
  ASSERT_EQ(symlink((dir + "/real/tool").c_str(), "link"), 0);
  const std::string found = dir + "/real/tool";

  const std::string past_misses = dir + "/missing:" + dir + "/bin:" + dir + "/plain:" + dir + "/real";
  struct Case {
    const char* what;
    std::string argv0;
    const char* search_path;
    std::string expected;
  };
  const Case cases[] = {
      {"an absolute name through a link", dir + "/link", "/nowhere", found},
      {"a name with a slash, from the current directory", "./real/tool", "/nowhere", found},
      {"a name with a slash never looks along the path", "real/../link", "", found},
      {"past a missing directory, a directory and a file that cannot run", "tool", past_misses.c_str(),
       found},
      {"a relative directory on the path", "tool", "real", found},
      {"an empty entry is the current directory", "tool", "/nowhere::/elsewhere", dir + "/tool"},
      {"a leading empty entry too", "tool", ":real", dir + "/tool"},
      {"a name found nowhere stays as it is", "tool", "/nowhere:plain", "tool"},
      {"a missing file with a slash stays as it is", "./gone", nullptr, "./gone"},
      {"an empty name", "", "real", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(program_path_from_name(c.argv0.c_str(), c.search_path), c.expected);
  }
  // Outside the table because a null pointer cannot be held in the std::string argv0.
  EXPECT_EQ(program_path_from_name(nullptr, "real"), "");
}

}  // namespace
