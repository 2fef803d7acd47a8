/*
 * Holds the constant data that turns the common run sequence into one of five tools. run_tool
 * keeps only the address of the profile it is given, which works because these objects last for
 * the whole process. The field values are byte offsets into the record, and a wrong one that still
 * lies inside it makes add_amounts change other data without an error. No two counters overlap:
 * the upload count fills 5450 and 5451, the download count 5452 and 5453, and their Kbytes 5454 to
 * 5457 and 5458 to 5461. Designated initializers must follow the member order of ToolProfile.
 */
#include "tally/tool_profile.h"

// The not-found message ends the same way for every tool.
#define NOT_FOUND_LINE_2(command) \
  "current directory, please run " command " in your Main BBS directory"

// The usage screens' command names are the system's own, odd letter case
// and all ("Vell-OUT", "Vell-In", "VelLogns", "VellOnln"): operators and
// their scripts have always seen them so.
const ToolProfile downloads_profile = {
    .display_name = "Vell-Outbound",
    .command_name = "VELL-OUT",
    .usage_command = "Vell-OUT",
    .counter_kind = CounterKind::pair,
    .count_field = 5452,
    .kbytes_field = 5458,
    .title_line = "VELL-OUT - adds downloaded files and Kbytes to today's totals in Status.Dat",
    .not_found_indent = 10,
    .not_found_line_1 = "Vell-Outbound could not find the Status.Dat file in the",
    .not_found_line_2 = NOT_FOUND_LINE_2("VELL-OUT"),
    .usage_a_line = "  A - Amount to add to the current day's Total Downloads - Files (Optional)",
    .usage_b_line = "  B - Amount to add to the current day's Total Downloads - KBytes (Optional)",
    .previous_label = "Previous Total Downloads for Today:",
    .report_adjusted_label = "Adjusted Total Downloads for Today:",
    .present_label = "Present Total Downloads for Today:",
    .prompt_adjusted_label = "Adjusted Total Downloads for Today:",
};

// "Total uploads" in lower case on the usage screen, "Total Uploads" on the
// report and prompt screens: the system's own texts.
const ToolProfile uploads_profile = {
    .display_name = "Vell-Inbound",
    .command_name = "VELL-IN",
    .usage_command = "Vell-In",
    .counter_kind = CounterKind::pair,
    .count_field = 5450,
    .kbytes_field = 5454,
    .title_line = "VELL-IN - adds uploaded files and Kbytes to today's totals in Status.Dat",
    .not_found_indent = 11,
    .not_found_line_1 = "Vell-Inbound could not find the Status.Dat file in the",
    .not_found_line_2 = NOT_FOUND_LINE_2("VELL-IN"),
    .usage_a_line = "  A - Amount to add to the current day's Total uploads - Files (Optional)",
    .usage_b_line = "  B - Amount to add to the current day's Total uploads - KBytes (Optional)",
    .previous_label = "Previous Total Uploads for Today:",
    .report_adjusted_label = "Adjusted Total Uploads for Today:",
    .present_label = "Present Total Uploads for Today:",
    .prompt_adjusted_label = "Adjusted Total Uploads for Today:",
};

// The kind single makes add_amounts stop after the count at 5442 and 5443, so the 0 in
// kbytes_field is a filler and not a usable offset. Changing the kind to pair needs a real offset
// as well, or the Kbytes would be added into bytes 0 to 3 of the record. usage_b_line is null
// here, so it must not be printed without a test.
const ToolProfile posts_profile = {
    .display_name = "Vell-Messages",
    .command_name = "Vellmsgs",
    .usage_command = "Vellmsgs",
    .counter_kind = CounterKind::single,
    .count_field = 5442,
    .kbytes_field = 0,
    .title_line = "Vellmsgs - adds messages posted to today's total in Status.Dat",
    .not_found_indent = 12,
    .not_found_line_1 = "Vell-Messages could not find the Status.Dat file in the",
    .not_found_line_2 = NOT_FOUND_LINE_2("Vellmsgs"),
    .usage_a_line = "  A - Amount to add to the current day's Total posts (Optional)",
    .usage_b_line = nullptr,
    .previous_label = "Previous Total posts for Today:",
    .report_adjusted_label = "Adjusted Total posts for Today:",
    .present_label = "Present Total posts for Today:",
    .prompt_adjusted_label = "Adjusted Total posts for Today:",
};

// Which wording appears depends on the mode: show_report uses the first two labels and
// prompt_for_amounts the last two, both for the same counter at 5438. With 10 stored and 3 to add,
// either screen goes from 10 to 13.
const ToolProfile calls_profile = {
    .display_name = "Vell-Logons",
    .command_name = "Vellogns",
    .usage_command = "VelLogns",
    .counter_kind = CounterKind::single,
    .count_field = 5438,
    .kbytes_field = 0,
    .title_line = "Vellogns - adds calls (logons) to today's total in Status.Dat",
    .not_found_indent = 12,
    .not_found_line_1 = "Vell-Logons could not find the Status.Dat file in the",
    .not_found_line_2 = NOT_FOUND_LINE_2("Vellogns"),
    .usage_a_line = "  A - Amount to add to the current day's Total calls (Optional)",
    .usage_b_line = nullptr,
    // The report labels say "usage" and the prompt labels "calls": that is
    // how operators have always seen this tool's screens.
    .previous_label = "Previous Total usage for Today:",
    .report_adjusted_label = "Adjusted Total usage for Today:",
    .present_label = "Present Total calls for Today:",
    .prompt_adjusted_label = "Adjusted Total calls for Today:",
};

// Its counter fills 5436 and 5437, right before the one of calls_profile, so a wider write here
// would spoil that count. The total is 16-bit and signed: with 32000 stored, adding 1000 leaves
// -32536.
const ToolProfile usage_profile = {
    .display_name = "Vell-Online",
    .command_name = "Vellonln",
    .usage_command = "VellOnln",
    .counter_kind = CounterKind::single,
    .count_field = 5436,
    .kbytes_field = 0,
    .title_line = "Vellonln - adds online usage to today's total in Status.Dat",
    .not_found_indent = 12,
    .not_found_line_1 = "Vell-Online could not find the Status.Dat file in the",
    .not_found_line_2 = NOT_FOUND_LINE_2("Vellonln"),
    .usage_a_line = "  A - Amount to add to the current day's Total usage (Optional)",
    .usage_b_line = nullptr,
    .previous_label = "Previous Total usage for Today:",
    .report_adjusted_label = "Adjusted Total usage for Today:",
    .present_label = "Present Total usage for Today:",
    .prompt_adjusted_label = "Adjusted Total usage for Today:",
};
