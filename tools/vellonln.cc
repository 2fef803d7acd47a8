// Vellonln: the daily tally tool for today's usage.
#include "tally/run_tool.h"

int main(int argc, char** argv) {
  run_tool(usage_profile, argc, argv);
}
