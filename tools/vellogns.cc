// Vellogns: the daily tally tool for today's calls.
#include "tally/run_tool.h"

int main(int argc, char** argv) {
  run_tool(calls_profile, argc, argv);
}
