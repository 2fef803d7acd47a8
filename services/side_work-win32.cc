// The work beside the run's on Windows: a thread of its own, whose handles
// (a look's on the file, opened for its attributes alone) are closed
// before the thread ends.
#include "services/side_work.h"

#include <windows.h>

namespace {

DWORD WINAPI do_side_work(LPVOID argument) {
  auto* side = static_cast<SideWork*>(argument);
  side->work(side->argument);
  return 0;
}

}  // namespace

void start_side_work(SideWork& side, void (*work)(void*), void* argument) {
  side.work = work;
  side.argument = argument;
  HANDLE thread = CreateThread(nullptr, 0, do_side_work, &side, 0, nullptr);
  side.started = thread != nullptr;
  side.thread = thread;
}

void finish_side_work(SideWork& side) {
  if (!side.started) {
    if (side.work != nullptr) side.work(side.argument);
    side.work = nullptr;
    return;
  }
  HANDLE thread = static_cast<HANDLE>(side.thread);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  side.thread = nullptr;
  side.started = false;
  side.work = nullptr;
}
