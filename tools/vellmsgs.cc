// Vellmsgs: the daily tally tool for today's posts.
#include "tally/run_tool.h"

int main(int argc, char** argv) {
  run_tool(posts_profile, argc, argv);
}
