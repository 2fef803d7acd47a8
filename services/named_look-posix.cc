// The look beside the run's work on POSIX systems: a thread of its own,
// started with every signal held back, so that the run's signals (the
// break key, a hang-up) reach the run's thread alone and never cut the
// look short.
#include "services/named_look.h"

#include <pthread.h>

#include <cstddef>

#include "services/signals_held_back-posix.h"

namespace {

// A look needs little stack: a small one is quicker to make and to free
// than the system's default of megabytes.
constexpr std::size_t kLookStack = 256 * 1024;

void* look_at(void* argument) {
  auto* look = static_cast<NamedLook*>(argument);
  look->failure = read_named_identity(look->name, look->identity);
  return nullptr;
}

}  // namespace

void start_named_look(NamedLook& look, const std::string& name) {
  look.name = name;
  look.failure = 0;
  auto* thread = new pthread_t;
  {
    SignalsHeldBack held;  // the thread starts with them held back
    pthread_attr_t attributes;
    look.started = pthread_attr_init(&attributes) == 0;
    if (look.started) {
      pthread_attr_setstacksize(&attributes, kLookStack);
      look.started = pthread_create(thread, &attributes, look_at, &look) == 0;
      pthread_attr_destroy(&attributes);
    }
  }
  if (look.started) {
    look.thread = thread;
  } else {
    delete thread;
  }
}

void finish_named_look(NamedLook& look) {
  if (!look.started) {
    look_at(&look);
    return;
  }
  auto* thread = static_cast<pthread_t*>(look.thread);
  pthread_join(*thread, nullptr);
  delete thread;
  look.thread = nullptr;
  look.started = false;
}
