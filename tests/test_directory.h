// A scratch directory that is the current directory for one test, and
// small helpers to put files in it and read them back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "services/record_file.h"

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

void write_file(const std::string& name, const std::string& bytes);
std::string read_file(const std::string& name);

// A test of the record files in a scratch directory, with no error pending.
class RecordFileTest : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kSize = 8;
  void SetUp() override;
  ScratchDirectory dir;
  RecordFile file;
  char buffer[kSize] = {};
};
