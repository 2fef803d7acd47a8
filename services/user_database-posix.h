// The groups of a user as the system's user database files have them
// (/etc/passwd and /etc/group). The files are read directly rather than
// through the C library's name service, which a statically linked program
// cannot load safely; a user kept elsewhere (a directory service) is not
// found, and the caller then takes the cautious way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

constexpr char kPasswordFile[] = "/etc/passwd";
constexpr char kGroupFile[] = "/etc/group";

// The user's primary group and every group that names the user as a
// member; false when the password file has no such user.
bool groups_of_user(uid_t user, std::vector<gid_t>& groups, const std::string& password_file = kPasswordFile,
                    const std::string& group_file = kGroupFile);
