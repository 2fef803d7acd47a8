// VELL-IN: the daily tally tool for today's uploads.
#include "tally/run_tool.h"

int main(int argc, char** argv) {
  run_tool(uploads_profile, argc, argv);
}
