/*
 * Moves the whole process into a new temporary directory and back, so the relative names given to
 * write_file and read_file land there while a ScratchDirectory lives.
 */
#include "tests/test_directory.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "services/io_error.h"

ScratchDirectory::ScratchDirectory() : previous_(std::filesystem::current_path().string()) {
  std::random_device seed;
  std::mt19937 random(seed());
  // A fresh name of its own; create_directory says whether it was new.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("tally-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) path_ = candidate.string();
  }
  if (path_.empty()) throw std::runtime_error("no scratch directory");
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  // The process steps out first, because Windows refuses to delete a current directory; a failed
  // removal is ignored.
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Clears any error an earlier test in this process left pending.
void RecordFileTest::SetUp() { pending_io_error = 0; }
