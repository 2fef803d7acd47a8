// A board's main directory for one end-to-end test, and the bytes of the
// status record that tests put there and read back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The first record of a board's Status.Dat: counters at their offsets,
// every other byte a distinct pattern, so that a stray change shows.
std::string status_record_bytes(const std::map<std::size_t, std::int32_t>& counters16 = {},
                                const std::map<std::size_t, std::int32_t>& counters32 = {});
std::int16_t count_at(const std::string& bytes, std::size_t offset);
std::int32_t kbytes_at(const std::string& bytes, std::size_t offset);

// A board's main directory in the temporary folder (or in parent),
// removed at the end.
class ScratchBoard {
 public:
  ScratchBoard();
  explicit ScratchBoard(const std::string& parent);
  ~ScratchBoard();
  ScratchBoard(const ScratchBoard&) = delete;
  ScratchBoard& operator=(const ScratchBoard&) = delete;
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::vector<std::string> names() const;  // the directory's entries, sorted

 private:
  std::string dir_;
};
