// Vellonln: the daily tally tool for today's usage.
#include "services/params.h"
#include "tally/run_tool.h"

int main(int argc, char** argv) {
  set_program_parameters(argc, argv);
  run_tool(usage_profile);
}
