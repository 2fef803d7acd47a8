// VELL-OUT: the daily tally tool for today's downloads.
#include "tally/run_tool.h"

int main(int argc, char** argv) {
  run_tool(downloads_profile, argc, argv);
}
