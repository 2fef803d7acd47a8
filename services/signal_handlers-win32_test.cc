// The console's control events on Windows, from the event the system
// passes the handler: wine cannot close a console window, log off or shut
// down while a tool runs.
#include "services/signal_handlers-win32.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsControlEvents, AClosedWindowALogoffOrAShutdownWaitsForTheSaveThatHoldsTheLock) {
  struct Case {
    DWORD event;
    ControlAnswer while_saving;  // once the save holds the board's lock
    ControlAnswer before;
  };
  const Case cases[] = {
      {CTRL_C_EVENT, ControlAnswer::break_key, ControlAnswer::break_key},
      {CTRL_BREAK_EVENT, ControlAnswer::break_key, ControlAnswer::break_key},
      {CTRL_CLOSE_EVENT, ControlAnswer::end_after_the_save, ControlAnswer::end_now},
      {CTRL_LOGOFF_EVENT, ControlAnswer::end_after_the_save, ControlAnswer::end_now},
      {CTRL_SHUTDOWN_EVENT, ControlAnswer::end_after_the_save, ControlAnswer::end_now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(answer_to_control(c.event, true), c.while_saving);
    EXPECT_EQ(answer_to_control(c.event, false), c.before);
  }
}

}  // namespace
