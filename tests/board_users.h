// The users of a shared board in the end-to-end tests: made-up user and
// group ids that files are given to by number, and real accounts of the
// system's user database where a test needs the tool to find a user there.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A made-up id for a test's user or group: made_up_id(n), for an id n from
// 2000 to 5999 as the tests name them, is an id that the user database
// knows neither as a user nor as a group, so that the tool finds no groups
// for a file's owner: n itself, or n moved by the least multiple of 10000
// that takes that whole range clear of the ids the database knows (a
// machine with accounts of its own there, such as a board's users).
unsigned made_up_id(unsigned n);
std::string made_up_id_text(unsigned n);
// text with each id from 2000 to 5999 in it (four digits on their own)
// made its made_up_id: access list entries such as "u:2002:rw,g:5000:-".
std::string with_made_up_ids(const std::string& text);

// Users and a group of the system's user database, made for one test and
// removed at its end, whatever happens. Their names carry a tag of their
// own (the same test may run for several builds, checkouts or pid
// namespaces at once), and the run that made them holds a lock on a file
// of that tag, named in each account's comment, for as long as it uses
// them: accounts whose file no run holds any more are a killed run's,
// and the next run removes them.
class RealUsers {
 public:
  explicit RealUsers(const std::vector<std::string>& users);
  ~RealUsers();
  RealUsers(const RealUsers&) = delete;
  RealUsers& operator=(const RealUsers&) = delete;
  bool made() const { return made_; }
  const std::string& name(std::size_t i) const { return names_.at(i); }
  uid_t uid(std::size_t i) const;
  gid_t gid() const;
  const std::string& group_name() const { return group_; }
  // argv run as the user, with the groups the database gives them.
  std::vector<std::string> as(std::size_t i, const std::vector<std::string>& argv) const;

 private:
  std::string tag_;
  std::string group_;
  std::vector<std::string> names_;
  int hold_ = -1;  // the locked file that says the accounts are in use
  bool made_ = false;
};
