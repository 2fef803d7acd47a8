// Holds the save lock of the board directory (the current one), as another
// node's save does, from the moment it makes the file "held" until a file
// "release" appears: for the tests of runs that wait for the lock.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "services/lock.h"

int main() {
  if (take_save_lock("Status.Lck", "Status.Dat", [] { return false; }).failure != 0) return 1;
  std::ofstream("held") << "held\n";
  while (!std::filesystem::exists("release")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  let_go_of_save_lock();
  return 0;
}
