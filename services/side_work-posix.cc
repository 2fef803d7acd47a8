// The work beside the run's on POSIX systems: a thread of its own, started
// with every signal held back, so that the run's signals (the break key, a
// hang-up) reach the run's thread alone and never cut the work short.
#include "services/side_work.h"

#include <pthread.h>

#include <cstddef>

#include "services/signals_held_back-posix.h"

namespace {

// A look needs little stack: a small one is quicker to make and to free
// than the system's default of megabytes.
constexpr std::size_t kSideStack = 256 * 1024;

void* do_side_work(void* argument) {
  auto* side = static_cast<SideWork*>(argument);
  side->work(side->argument);
  return nullptr;
}

}  // namespace

void start_side_work(SideWork& side, void (*work)(void*), void* argument) {
  side.work = work;
  side.argument = argument;
  auto* thread = new pthread_t;
  {
    SignalsHeldBack held;  // the thread starts with them held back
    pthread_attr_t attributes;
    side.started = pthread_attr_init(&attributes) == 0;
    if (side.started) {
      pthread_attr_setstacksize(&attributes, kSideStack);
      side.started = pthread_create(thread, &attributes, do_side_work, &side) == 0;
      pthread_attr_destroy(&attributes);
    }
  }
  if (side.started) {
    side.thread = thread;
  } else {
    delete thread;
  }
}

void finish_side_work(SideWork& side) {
  if (!side.started) {
    if (side.work != nullptr) side.work(side.argument);
    side.work = nullptr;
    return;
  }
  auto* thread = static_cast<pthread_t*>(side.thread);
  pthread_join(*thread, nullptr);
  delete thread;
  side.thread = nullptr;
  side.started = false;
  side.work = nullptr;
}
