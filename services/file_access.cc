// What the access of a file is on every platform alike.
#include "services/file_access.h"

#include "services/file_system.h"

std::uint16_t access_of_file(const std::string& name, FileAccess& access) {
  FileHandle model = kNoFile;
  std::uint16_t failed = open_existing_file(name, model);
  if (failed != 0) return failed;
  failed = read_file_access(model, access);
  close_handle(model);
  return failed;
}
