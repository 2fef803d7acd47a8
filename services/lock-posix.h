// What the POSIX save lock tells the rest of the POSIX services.
#pragma once

// Whether this run holds the save lock now.
bool save_lock_held();
