#include "tests/board_users.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "tests/processes.h"

namespace {

constexpr unsigned kFirstMadeUpId = 2000;
constexpr unsigned kLastMadeUpId = 5999;
constexpr unsigned kMadeUpIdStep = 10000;

// Every user and group id that the user database knows, a user's primary
// group among them.
std::set<unsigned> known_ids() {
  std::set<unsigned> ids;
  setpwent();
  while (passwd* entry = getpwent()) {
    ids.insert(entry->pw_uid);
    ids.insert(entry->pw_gid);
  }
  endpwent();
  setgrent();
  while (group* entry = getgrent()) ids.insert(entry->gr_gid);
  endgrent();
  return ids;
}

unsigned made_up_id_shift() {
  static const unsigned shift = [] {
    std::set<unsigned> known = known_ids();
    for (unsigned shift = 0;; shift += kMadeUpIdStep) {
      auto first = known.lower_bound(kFirstMadeUpId + shift);
      if (first == known.end() || *first > kLastMadeUpId + shift) return shift;
    }
  }();
  return shift;
}

// The accounts' names: "tly", a tag of eight letters, then the group's
// "g" or a user's own letter.
const std::regex kAccountName("tly([a-z]{8})[a-z]");
constexpr char kNamePrefix[] = "tly";

std::string new_tag() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string tag;
  for (int i = 0; i < 8; ++i) tag += static_cast<char>(letter(random));
  return tag;
}

// The file whose lock says that the accounts of tag are in use: in /run,
// which no private temporary folder hides from another run.
std::string hold_path(const std::string& tag) {
  struct stat st;
  std::string folder = stat("/run", &st) == 0 && S_ISDIR(st.st_mode) && access("/run", W_OK) == 0 ? "/run" : "/tmp";
  return folder + "/tally-users-" + tag;
}

// Accounts of tag, made by an ended run: removed, and the file of the tag
// with them. Those of a run that still holds the file stay.
void remove_if_ended(const std::string& tag, const std::vector<std::string>& users) {
  std::string path = hold_path(tag);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return;
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  for (const std::string& name : users) run_plain("/", {"userdel", name});
  run_plain("/", {"groupdel", kNamePrefix + tag + "g"});
  if (fd >= 0) {
    unlink(path.c_str());
    close(fd);
  }
}

void remove_left_by_ended_runs(const std::string& own_tag) {
  std::map<std::string, std::vector<std::string>> users_of_tag;
  std::smatch found;
  setpwent();
  while (passwd* entry = getpwent()) {
    std::string name = entry->pw_name;
    if (std::regex_match(name, found, kAccountName)) users_of_tag[found[1].str()].push_back(name);
  }
  endpwent();
  setgrent();
  while (group* entry = getgrent()) {
    std::string name = entry->gr_name;
    if (std::regex_match(name, found, kAccountName)) users_of_tag[found[1].str()];
  }
  endgrent();
  for (const auto& [tag, users] : users_of_tag) {
    if (tag != own_tag) remove_if_ended(tag, users);
  }
}

}  // namespace

unsigned made_up_id(unsigned n) { return n + made_up_id_shift(); }

std::string made_up_id_text(unsigned n) { return std::to_string(made_up_id(n)); }

std::string with_made_up_ids(const std::string& text) {
  static const std::regex id("\\b[2-5][0-9]{3}\\b");
  std::string out;
  auto last = text.begin();
  for (auto at = std::sregex_iterator(text.begin(), text.end(), id); at != std::sregex_iterator(); ++at) {
    out.append(last, text.begin() + at->position());
    out += made_up_id_text(static_cast<unsigned>(std::stoul(at->str())));
    last = text.begin() + at->position() + at->length();
  }
  out.append(last, text.end());
  return out;
}

RealUsers::RealUsers(const std::vector<std::string>& users) {
  // The file is locked before any account of its tag exists, so that no
  // other run ever takes them for an ended run's.
  for (int tries = 0; tries < 10 && hold_ < 0; ++tries) {
    tag_ = new_tag();
    hold_ = open(hold_path(tag_).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (hold_ >= 0 && flock(hold_, LOCK_EX | LOCK_NB) != 0) {
      close(hold_);
      hold_ = -1;
    }
  }
  if (hold_ < 0) return;
  remove_left_by_ended_runs(tag_);
  group_ = kNamePrefix + tag_ + "g";
  for (const std::string& user : users) names_.push_back(kNamePrefix + tag_ + user);
  std::string comment = "tally test run, in use while " + hold_path(tag_) + " is locked";
  made_ = run_plain("/", {"groupadd", group_}).status == 0;
  for (const std::string& name : names_) {
    made_ = made_ && run_plain("/", {"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-c", comment, "-G", group_,
                                     name})
                             .status == 0;
  }
}

RealUsers::~RealUsers() {
  if (hold_ < 0) return;
  for (const std::string& name : names_) run_plain("/", {"userdel", name});
  run_plain("/", {"groupdel", group_});
  unlink(hold_path(tag_).c_str());
  close(hold_);
}

uid_t RealUsers::uid(std::size_t i) const {
  passwd* entry = getpwnam(name(i).c_str());
  return entry != nullptr ? entry->pw_uid : 0;
}

gid_t RealUsers::gid() const {
  group* entry = getgrnam(group_.c_str());
  return entry != nullptr ? entry->gr_gid : 0;
}

std::vector<std::string> RealUsers::as(std::size_t i, const std::vector<std::string>& argv) const {
  passwd* entry = getpwnam(name(i).c_str());
  std::vector<std::string> full{"setpriv", "--reuid=" + name(i),
                                "--regid=" + std::to_string(entry != nullptr ? entry->pw_gid : 0), "--init-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}
