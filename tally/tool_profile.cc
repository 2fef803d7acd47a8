#include "tally/tool_profile.h"

// The not-found message ends the same way for every tool.
#define NOT_FOUND_LINE_2(command) \
  "current directory, please run " command " in your Main BBS directory"

const ToolProfile downloads_profile = {
    "Vell-Outbound", "VELL-OUT", "Vell-OUT", CounterKind::pair, 5452, 5458,
    "VELL-OUT - adds downloaded files and Kbytes to today's totals in Status.Dat",
    10, "Vell-Outbound could not find the Status.Dat file in the", NOT_FOUND_LINE_2("VELL-OUT"),
    "  A - Amount to add to the current day's Total Downloads - Files (Optional)",
    "  B - Amount to add to the current day's Total Downloads - KBytes (Optional)",
    "Previous Total Downloads for Today:", "Adjusted Total Downloads for Today:",
    "Present Total Downloads for Today:", "Adjusted Total Downloads for Today:"};

const ToolProfile uploads_profile = {
    "Vell-Inbound", "VELL-IN", "Vell-In", CounterKind::pair, 5450, 5454,
    "VELL-IN - adds uploaded files and Kbytes to today's totals in Status.Dat",
    11, "Vell-Inbound could not find the Status.Dat file in the", NOT_FOUND_LINE_2("VELL-IN"),
    "  A - Amount to add to the current day's Total uploads - Files (Optional)",
    "  B - Amount to add to the current day's Total uploads - KBytes (Optional)",
    "Previous Total Uploads for Today:", "Adjusted Total Uploads for Today:",
    "Present Total Uploads for Today:", "Adjusted Total Uploads for Today:"};

const ToolProfile posts_profile = {
    "Vell-Messages", "Vellmsgs", "Vellmsgs", CounterKind::single, 5442, 0,
    "Vellmsgs - adds messages posted to today's total in Status.Dat",
    12, "Vell-Messages could not find the Status.Dat file in the", NOT_FOUND_LINE_2("Vellmsgs"),
    "  A - Amount to add to the current day's Total posts (Optional)", nullptr,
    "Previous Total posts for Today:", "Adjusted Total posts for Today:",
    "Present Total posts for Today:", "Adjusted Total posts for Today:"};

const ToolProfile calls_profile = {
    "Vell-Logons", "Vellogns", "VelLogns", CounterKind::single, 5438, 0,
    "Vellogns - adds calls (logons) to today's total in Status.Dat",
    12, "Vell-Logons could not find the Status.Dat file in the", NOT_FOUND_LINE_2("Vellogns"),
    "  A - Amount to add to the current day's Total calls (Optional)", nullptr,
    // The report labels say "usage" and the prompt labels "calls": that is
    // how operators have always seen this tool's screens.
    "Previous Total usage for Today:", "Adjusted Total usage for Today:",
    "Present Total calls for Today:", "Adjusted Total calls for Today:"};

const ToolProfile usage_profile = {
    "Vell-Online", "Vellonln", "VellOnln", CounterKind::single, 5436, 0,
    "Vellonln - adds online usage to today's total in Status.Dat",
    12, "Vell-Online could not find the Status.Dat file in the", NOT_FOUND_LINE_2("Vellonln"),
    "  A - Amount to add to the current day's Total usage (Optional)", nullptr,
    "Previous Total usage for Today:", "Adjusted Total usage for Today:",
    "Present Total usage for Today:", "Adjusted Total usage for Today:"};
