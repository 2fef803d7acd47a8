// The look beside the run's work on Windows: a thread of its own, whose
// handle on the file (opened for its attributes alone) is closed before
// the thread ends.
#include "services/named_look.h"

#include <windows.h>

namespace {

DWORD WINAPI look_at(LPVOID argument) {
  auto* look = static_cast<NamedLook*>(argument);
  look->failure = read_named_identity(look->name, look->identity);
  return 0;
}

}  // namespace

void start_named_look(NamedLook& look, const std::string& name) {
  look.name = name;
  look.failure = 0;
  HANDLE thread = CreateThread(nullptr, 0, look_at, &look, 0, nullptr);
  look.started = thread != nullptr;
  look.thread = thread;
}

void finish_named_look(NamedLook& look) {
  if (!look.started) {
    look_at(&look);
    return;
  }
  HANDLE thread = static_cast<HANDLE>(look.thread);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  look.thread = nullptr;
  look.started = false;
}
