// A libFuzzer target for the number conversion and the command-line
// splitting, for a developer to run by hand for as long as they like:
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTALLY_FUZZ=ON
//   cmake --build build-fuzz --target input_fuzzer
//   ./build-fuzz/input_fuzzer -max_total_time=600
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/input_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& broken : {check_number_rules(text.substr(0, 255)), check_splitting_rules(text)}) {
    if (!broken.empty()) {
      std::fprintf(stderr, "rule broken: %s\n", broken.c_str());
      std::abort();
    }
  }
  return 0;
}
