/*
 * Makes a temporary board directory and the bytes of a status record for it. The record starts as
 * a repeating pattern, and the given counters are then written over it, low byte first; counters
 * are read back in that same byte order, so the two helpers must change together. The constructor
 * makes the directory and keeps its path in dir_, which the other methods build on, and the
 * destructor removes it with its contents.
 */
#include "tests/scratch_board.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

void put_le(std::string& bytes, std::size_t offset, std::uint32_t value, int width) {
  // 700 (0x02BC) at width 2 is stored as BC 02. at() throws when an offset runs past the end.
  for (int i = 0; i < width; ++i) bytes.at(offset + i) = static_cast<char>(value >> (8 * i) & 0xFF);
}

std::uint32_t get_le(const std::string& bytes, std::size_t offset, int width) {
  std::uint32_t value = 0;
  // Without the unsigned cast, a byte from 0x80 up could be sign-extended and spoil the higher
  // bytes.
  for (int i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
  return value;
}

}  // namespace

std::string status_record_bytes(const std::map<std::size_t, std::int32_t>& counters16,
                                const std::map<std::size_t, std::int32_t>& counters32) {
  std::string bytes(5666, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  for (auto [offset, value] : counters16) put_le(bytes, offset, static_cast<std::uint32_t>(value), 2);
  for (auto [offset, value] : counters32) put_le(bytes, offset, static_cast<std::uint32_t>(value), 4);
  return bytes;
}

std::int16_t count_at(const std::string& bytes, std::size_t offset) {
  return static_cast<std::int16_t>(get_le(bytes, offset, 2));
}

std::int32_t kbytes_at(const std::string& bytes, std::size_t offset) {
  return static_cast<std::int32_t>(get_le(bytes, offset, 4));
}

ScratchBoard::ScratchBoard() : ScratchBoard(std::filesystem::temp_directory_path().string()) {}

ScratchBoard::ScratchBoard(const std::string& parent) {
  // mkdtemp writes the name it chose over the X's, so it needs this writable copy.
  std::string pattern = (std::filesystem::path(parent) / "tally-board-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch board");
  dir_ = pattern;
  // Open to every user, so that a run as an unprivileged user can work here.
  chmod(dir_.c_str(), 0777);
}

ScratchBoard::~ScratchBoard() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void ScratchBoard::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ScratchBoard::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool ScratchBoard::exists(const std::string& name) const {
  struct stat st;
  return lstat(path(name).c_str(), &st) == 0;
}

std::vector<std::string> ScratchBoard::names() const {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    found.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, and tests compare whole lists.
  std::sort(found.begin(), found.end());
  return found;
}
