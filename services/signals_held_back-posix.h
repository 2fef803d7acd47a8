// Every signal held back for the length of a scope (POSIX).
#pragma once

#include <pthread.h>
#include <signal.h>

// Every signal held back from here until the end of the scope, the
// thread's own set kept in run_mask; a thread or a child made meanwhile
// starts so.
struct SignalsHeldBack {
  sigset_t run_mask;
  SignalsHeldBack() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &run_mask);
  }
  ~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &run_mask, nullptr); }
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;
};
