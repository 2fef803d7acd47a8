// Vellmsgs: the daily tally tool for today's posts.
#include "services/params.h"
#include "tally/run_tool.h"

int main(int argc, char** argv) {
  set_program_parameters(argc, argv);
  run_tool(posts_profile);
}
