// Work done beside the run's own, in a thread of its own: on a shared
// board each question to the file server is a round trip, and questions
// asked at once cost one round trip, not one each. One implementation per
// platform.
#pragma once

struct SideWork {
  void (*work)(void*) = nullptr;
  void* argument = nullptr;
  bool started = false;    // under way beside the run's work
  void* thread = nullptr;  // the platform's, while under way
};

// Sets work(argument) going. Where no second thread can be had, the work
// is done by finish_side_work instead.
void start_side_work(SideWork& side, void (*work)(void*), void* argument);

// Waits for the work's end, or does it where it was never started (its
// work set); nothing of it stays under way afterwards. The work must be
// one that ends by itself: a question the file system answers on its own,
// failing after its own time-out where its server is gone, that never
// waits for another program.
void finish_side_work(SideWork& side);
