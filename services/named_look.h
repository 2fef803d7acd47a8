// A look at what a file's name stands for, made beside the run's own
// work (side_work.h): just before the save's rename the two files are
// looked at at once, so that on a shared board the looks cost one round
// trip to the file server, not one each.
#pragma once

#include <cstdint>
#include <string>

#include "services/file_identity.h"
#include "services/side_work.h"

struct NamedLook {
  std::string name;
  FileIdentity identity;
  std::uint16_t failure = 0;  // of the look, once finished
  SideWork side;
};

// Sets the look at the file of that name going. Where no second thread
// can be had, the look is made by finish_named_look instead.
void start_named_look(NamedLook& look, const std::string& name);

// Waits for the look's answer, or makes the look where it was never
// started (its name set); nothing of it stays under way afterwards.
// A look is a question the file system answers on its own, failing after
// its own time-out where its server is gone, and never waits for another
// program, so this waits no longer than the same look made in its place.
void finish_named_look(NamedLook& look);
