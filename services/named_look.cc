/*
 * Looks up a name's identity as side work that writes straight into the caller's NamedLook, which
 * must therefore stay put until finish_named_look returns.
 */
#include "services/named_look.h"

namespace {

void look_at(void* argument) {
  auto* look = static_cast<NamedLook*>(argument);
  look->failure = read_named_identity(look->name, look->identity);
}

}  // namespace

void start_named_look(NamedLook& look, const std::string& name) {
  look.name = name;
  look.failure = 0;
  start_side_work(look.side, look_at, &look);
}

void finish_named_look(NamedLook& look) {
  if (look.side.work == nullptr) {
    look_at(&look);
    return;
  }
  finish_side_work(look.side);
}
