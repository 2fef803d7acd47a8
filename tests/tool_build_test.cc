// The programs under test are the build's that the test run is for: a
// cross build's tests that started this machine's programs, or another
// cross build's, would pass and prove nothing about the build they name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/processes.h"

namespace {

// An ELF file's word size and machine, as readelf names them.
std::string elf_machine(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char header[20] = {};
  if (!file.read(header, sizeof header) || std::string(header, 4) != "\177ELF") return "no ELF file";
  std::string words = header[4] == 1 ? "ELF32" : header[4] == 2 ? "ELF64" : "ELF?";
  auto machine = static_cast<unsigned>(static_cast<unsigned char>(header[18]) |
                                       static_cast<unsigned char>(header[19]) << 8);
  switch (machine) {
    case 3: return words + " Intel 80386";
    case 40: return words + " ARM";
    case 62: return words + " X86-64";
    case 183: return words + " AArch64";
    default: return words + " machine " + std::to_string(machine);
  }
}

// A cross build's machine from TALLY_TOOL_MACHINE; this harness's own
// otherwise.
TEST(ToolBuild, TheProgramsUnderTestAreForTheMachineOfTheirBuild) {
  const char* setting = std::getenv("TALLY_TOOL_MACHINE");
  std::string expected = setting != nullptr ? setting : elf_machine("/proc/self/exe");
  for (const char* program : {"VELL-OUT", "VELL-IN", "Vellmsgs", "Vellogns", "Vellonln", "lock_holder",
                              "console_probe"}) {
    EXPECT_EQ(elf_machine(tool_path(program)), expected) << tool_path(program);
  }
}

}  // namespace
