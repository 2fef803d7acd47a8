#include "services/run_end.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

void (*end_of_run_step)() = nullptr;
const char* report_hint = nullptr;

void run_end_of_run_step() {
  // Cleared first so that a failure inside the step cannot run it twice.
  void (*step)() = end_of_run_step;
  end_of_run_step = nullptr;
  if (step != nullptr) step();
}

void write_all_to_stdout(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to; the exit status still tells
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void set_end_of_run_step(void (*step)()) { end_of_run_step = step; }

void set_report_hint(const char* hint) { report_hint = hint; }

void end_run(int status) {
  run_end_of_run_step();
  std::exit(status & 0xFF);
}

void fail_run(std::uint16_t number, std::uint16_t site) {
  run_end_of_run_step();
  write_all_to_stdout(runtime_error_report(number, site));
  // After the report line, which scripts read as it is.
  if (report_hint != nullptr) write_all_to_stdout(report_hint);
  std::exit(number & 0xFF);
}

std::string runtime_error_report(std::uint16_t number, std::uint16_t site) {
  char line[40];
  std::snprintf(line, sizeof line, "Runtime error %03u at 0000:%04X.\r\n",
                static_cast<unsigned>(number % 256), static_cast<unsigned>(site));
  return line;
}
