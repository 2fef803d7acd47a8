#include "services/user_database-posix.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace {

// The fields of one line of a colon-separated database file.
std::vector<std::string> fields_of(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

// A decimal id within the 32 bits of an id; false for anything else, so
// that a damaged line counts for nobody (a wider one is neither cut down to
// its low bits nor held at the highest id).
bool id_of(const std::string& text, std::uint32_t& id) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::from_chars(text.data(), text.data() + text.size(), id).ec == std::errc{};
}

}  // namespace

bool groups_of_user(uid_t user, std::vector<gid_t>& groups, const std::string& password_file,
                    const std::string& group_file) {
  groups.clear();
  std::ifstream passwords(password_file);
  std::string line;
  std::string name;
  bool found = false;
  while (!found && std::getline(passwords, line)) {
    std::vector<std::string> fields = fields_of(line, ':');
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    if (fields.size() < 4 || !id_of(fields[2], uid) || !id_of(fields[3], gid) || uid != user) continue;
    name = fields[0];
    groups.push_back(static_cast<gid_t>(gid));
    found = true;
  }
  if (!found) return false;
  std::ifstream group_lines(group_file);
  while (std::getline(group_lines, line)) {
    std::vector<std::string> fields = fields_of(line, ':');
    std::uint32_t gid = 0;
    if (fields.size() < 4 || !id_of(fields[2], gid)) continue;
    for (const std::string& member : fields_of(fields[3], ',')) {
      if (member == name) groups.push_back(static_cast<gid_t>(gid));
    }
  }
  return true;
}
