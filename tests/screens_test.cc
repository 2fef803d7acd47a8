// Every screen of the five tools as the operator sees it: texts, colours
// and what each run leaves in the board directory.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"
#include "tests/waits.h"

namespace {

constexpr int kBannerRows = 5;  // title, rule, contact, rule, blank

// The two fields are byte offsets into the status record: count_field of a 16-bit counter,
// kbytes_field of a 32-bit one. Tools with pair set take two amounts, files and Kbytes, and the
// others take one and have kbytes_field 0.
struct Tool {
  const char* name;
  bool pair;
  std::size_t count_field;
  std::size_t kbytes_field;
};

// Tests pick tools by position, such as kTools[2] for Vellmsgs, so a change of order would
// silently make them run another tool.
const Tool kTools[] = {
    {"VELL-OUT", true, 5452, 5458}, {"VELL-IN", true, 5450, 5454}, {"Vellmsgs", false, 5442, 0},
    {"Vellogns", false, 5438, 0},   {"Vellonln", false, 5436, 0},
};

// A line of the screen and the colour of its first character that is not
// a blank.
struct ShownLine {
  std::string text;
  int colour;
};

// Gives -1 for a row of 80 blanks, which matches none of the colours expected here.
int first_colour(const PtySession& session, int row) {
  for (int column = 0; column < 80; ++column) {
    if (session.cell(row, column).text != " ") return session.cell(row, column).colour;
  }
  return -1;
}

// Checks consecutive rows starting at first_row. An empty text demands an empty row but leaves its
// colour unchecked, so the 0 given with such lines is not compared.
void expect_lines_from(const PtySession& session, int first_row, const std::vector<ShownLine>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int row = first_row + static_cast<int>(i);
    EXPECT_EQ(session.line(row), lines[i].text) << "row " << row;
    if (!lines[i].text.empty()) {
      EXPECT_EQ(first_colour(session, row), lines[i].colour) << "row " << row;
    }
  }
}

// The banner: a title in light blue, then the contact line between two
// rule lines whose brackets share one colour and whose other characters
// take colours from 1 to 14.
void expect_banner(const PtySession& session, const std::string& tool) {
  EXPECT_NE(session.line(0).find(tool), std::string::npos) << session.line(0);
  EXPECT_EQ(first_colour(session, 0), 9);
  std::string rule = "[";
  // One bracket, 38 pairs and the closing two characters make 79, so the brackets stand in columns
  // 0 and 78 and column 79 stays outside the rule.
  for (int i = 0; i < 38; ++i) rule += "-*";
  rule += "-]";
  EXPECT_EQ(session.line(1), rule);
  EXPECT_EQ(session.line(3), rule);
  int bracket = session.cell(1, 0).colour;
  EXPECT_GE(bracket, 1);
  EXPECT_LE(bracket, 14);
  for (int row : {1, 3}) {
    EXPECT_EQ(session.cell(row, 0).colour, bracket);
    EXPECT_EQ(session.cell(row, 78).colour, bracket);
    // The characters between the brackets may differ in colour from one another, so they are held
    // to the range and not to one value.
    for (int column = 1; column < 78; ++column) {
      int colour = session.cell(row, column).colour;
      EXPECT_TRUE(colour >= 1 && colour <= 14) << "row " << row << " column " << column;
    }
  }
  EXPECT_EQ(session.line(2).substr(0, 14), std::string(13, ' ') + session.line(2)[13]);
  EXPECT_NE(session.line(2)[13], ' ');
  // The contact line points to the manual as the platform has it: the
  // manual page, or on Windows the text that comes in the zip.
  EXPECT_EQ(session.line(2), std::string(13, ' ') + "Daily tally tools for your BBS - see: " +
                                 (windows_programs() ? "vell-tally.txt" : "man vell-tally"));
  EXPECT_EQ(first_colour(session, 2), 11);
  EXPECT_EQ(session.line(4), "");
}

std::vector<std::string> command(const Tool& tool, const std::vector<std::string>& amounts) {
  return tool_command(tool.name, amounts);
}

// For a tool without Kbytes the second value goes to offset 0, over the first four pattern bytes:
// 700 puts BC 02 00 00 there. Tests of such tools can still compare the whole record before and
// after a run.
std::string board_with(const Tool& tool, std::int32_t count, std::int32_t kbytes) {
  return status_record_bytes({{tool.count_field, count}}, {{tool.kbytes_field, kbytes}});
}

// Labels of the screen shown when amounts come on the command line, the previous total's first.
// The prompt screen words them differently: Vellogns says "usage" here and "calls" there, so the
// two sets cannot be merged.
const std::map<std::string, std::vector<std::string>> kReportLabels = {
    {"VELL-OUT", {"Previous Total Downloads for Today:", "Adjusted Total Downloads for Today:"}},
    {"VELL-IN", {"Previous Total Uploads for Today:", "Adjusted Total Uploads for Today:"}},
    {"Vellmsgs", {"Previous Total posts for Today:", "Adjusted Total posts for Today:"}},
    {"Vellogns", {"Previous Total usage for Today:", "Adjusted Total usage for Today:"}},
    {"Vellonln", {"Previous Total usage for Today:", "Adjusted Total usage for Today:"}},
};

// Runs each tool with amounts on the command line: 12 and 3 must give 15, and for the pair tools
// 700 and 150 must give 850, both on the screen and in the file.
TEST(ReportScreen, ShowsThePreviousAndAdjustedTotals) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.name);
    ScratchBoard board;
    board.write("Status.Dat", board_with(tool, 12, 700));
    std::vector<std::string> amounts = tool.pair ? std::vector<std::string>{"3", "150"}
                                                 : std::vector<std::string>{"3"};
    PtySession session(board.dir(), command(tool, amounts));
    EXPECT_EQ(session.wait_exit(), 0);
    expect_banner(session, tool.name);
    const auto& labels = kReportLabels.at(tool.name);
    // The count is right-aligned in four columns, hence two blanks before 12. The previous line
    // has no blank before "Kbytes" while the adjusted line has one; the comparison is exact, so
    // both forms must stay.
    std::string previous = labels[0] + "  12" + (tool.pair ? " -- 700Kbytes" : "");
    std::string adjusted = labels[1] + "  15" + (tool.pair ? " -- 850 Kbytes" : "");
    // These are rows 5 to 10, with the previous total on row 7 and the adjusted one on row 9. The
    // cursor then rests on row 11, below one blank row.
    expect_lines_from(session, kBannerRows, {{"", 0}, {"", 0}, {previous, 11}, {"", 0}, {adjusted, 9}, {"", 0}});
    EXPECT_EQ(session.cursor_row(), kBannerRows + 6);
    // Searches from the end of the adjusted line for anything but blanks and line ends, so that
    // stray output further down the screen fails the test too.
    EXPECT_EQ(session.screen_text().find_first_not_of(" \n", session.screen_text().find(adjusted) + adjusted.size()),
              std::string::npos);
    std::string after = board.read("Status.Dat");
    EXPECT_EQ(count_at(after, tool.count_field), 15);
    if (tool.pair) {
      EXPECT_EQ(kbytes_at(after, tool.kbytes_field), 850);
    }
    // The lock file stays behind after a save. A leftover temporary file would show up in this
    // list as well.
    EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
  }
}

// The rule lines' colours come from the time of day: runs a moment apart
// draw them differently.
TEST(ReportScreen, TheRuleLinesColoursDifferFromRunToRun) {
  // A set keeps equal rules once, so its size is the number of different rules. Two of the three
  // runs may agree by chance; the test fails when all three do.
  std::set<std::vector<int>> rules;
  for (int run = 0; run < 3; ++run) {
    ScratchBoard board;
    board.write("Status.Dat", board_with(kTools[2], 12, 0));
    PtySession session(board.dir(), command(kTools[2], {"1"}));
    EXPECT_EQ(session.wait_exit(), 0) << session.screen_text();
    std::vector<int> colours;
    for (int column = 0; column < 79; ++column) colours.push_back(session.cell(1, column).colour);
    rules.insert(colours);
    // Moves the clock on before the next run, since the colours depend on the time.
    pause_ms(30);
  }
  EXPECT_GT(rules.size(), 1u) << "three runs drew the same rule line";
}

// Covers the 16-bit sum and the four-column field it is printed in, using a tool that takes a
// single amount.
TEST(ReportScreen, CountersWrapAndFillTheirFields) {
  const Tool& posts = kTools[2];
  struct Case {
    std::int32_t count;
    std::string amount;
    std::string previous_field;
    std::string adjusted_field;
    std::int16_t stored;
  };
  // 32767 + 1 wraps to -32768, and 70000 keeps its low 16 bits, 70000 - 65536 = 4464. 1233 fills
  // the four columns, 12344 runs over them uncut, and a minus sign takes up one column. "$10" is
  // read as hexadecimal, 16, and a leading plus is accepted.
  const Case cases[] = {
      {32767, "1", "32767", "-32768", -32768}, {1233, "1", "1233", "1234", 1234},
      {12344, "1", "12344", "12345", 12345},   {-3, "-2", "  -3", "  -5", -5},
      {0, "70000", "   0", "4464", 4464},      {0, "$10", "   0", "  16", 16},
      {0, "+5", "   0", "   5", 5},             {7, "0", "   7", "   7", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " + " + c.amount);
    ScratchBoard board;
    board.write("Status.Dat", board_with(posts, c.count, 0));
    PtySession session(board.dir(), command(posts, {c.amount}));
    EXPECT_EQ(session.wait_exit(), 0);
    // Rows 7 and 9 are the banner's five rows plus two, and plus four.
    EXPECT_EQ(session.line(7), "Previous Total posts for Today:" + c.previous_field);
    EXPECT_EQ(session.line(9), "Adjusted Total posts for Today:" + c.adjusted_field);
    EXPECT_EQ(count_at(board.read("Status.Dat"), posts.count_field), c.stored);
  }
}

// The two amounts of one run have different widths: the count wraps at 16 bits, the Kbytes at 32.
TEST(ReportScreen, KbytesAmountsTakeThirtyTwoBitsAndWrapThere) {
  const Tool& downloads = kTools[0];
  struct Case {
    std::int32_t kbytes;
    std::vector<std::string> amounts;
    std::string previous;  // the previous line after its label
    std::string adjusted;  // the adjusted line after its label
    std::int16_t stored_count;
    std::int32_t stored_kbytes;
  };
  // 100000 + 40000 = 140000 would be cut if it passed through 16 bits. In the second case 70000
  // becomes 4464 as a count, while -70000 keeps its full value as Kbytes and leaves 30000. In the
  // last, 2147483647 + 1 wraps to the lowest 32-bit value, written as -2147483647 - 1 because
  // 2147483648 does not fit an int.
  const Case cases[] = {
      {100000, {"1", "40000"}, "   0 -- 100000Kbytes", "   1 -- 140000 Kbytes", 1, 140000},
      {100000, {"70000", "-70000"}, "   0 -- 100000Kbytes", "4464 -- 30000 Kbytes", 4464, 30000},
      {2147483647, {"-1", "1"}, "   0 -- 2147483647Kbytes", "  -1 -- -2147483648 Kbytes", -1, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kbytes) + " + " + c.amounts[1]);
    ScratchBoard board;
    board.write("Status.Dat", board_with(downloads, 0, c.kbytes));
    PtySession session(board.dir(), command(downloads, c.amounts));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.line(7), "Previous Total Downloads for Today:" + c.previous);
    EXPECT_EQ(session.line(9), "Adjusted Total Downloads for Today:" + c.adjusted);
    std::string after = board.read("Status.Dat");
    EXPECT_EQ(count_at(after, downloads.count_field), c.stored_count);
    EXPECT_EQ(kbytes_at(after, downloads.kbytes_field), c.stored_kbytes);
  }
}

// Without amounts on the command line the tool shows the present totals and asks. The screen is
// checked once before the first answer and again after the run has ended.
TEST(PromptScreen, APairToolAsksForFilesThenKbytes) {
  const Tool& uploads = kTools[1];
  ScratchBoard board;
  board.write("Status.Dat", board_with(uploads, 12, 700));
  PtySession session(board.dir(), command(uploads, {}));
  const std::string files = "Number of files uploaded to add to the above total:";
  // The tool draws while the test runs, so the screen is read only after the question has
  // appeared; the question is the last line drawn before the tool waits. ASSERT stops the test
  // here, as typing to a run that never asked would prove nothing.
  ASSERT_TRUE(session.wait_for_text(files));
  expect_banner(session, "VELL-IN");
  // The present total is on row 7 and the question on row 10, after two blank rows.
  expect_lines_from(session, kBannerRows,
                    {{"", 0}, {"", 0}, {"Present Total Uploads for Today:  12 -- 700 Kbytes", 11}, {"", 0}, {"", 0},
                     {files, 10}});
  // 70003 - 65536 = 4467, and the next question must already name that reduced count.
  session.type("70003\r");
  ASSERT_TRUE(session.wait_for_text("those 4467 files"));
  // The files keep the low 16 bits of the answer; the Kbytes all 32.
  session.type("70000\r");
  EXPECT_EQ(session.wait_exit(), 0);
  // The answer stays on the screen as typed, 70003, though 4467 is what gets added: 12 + 4467 =
  // 4479 and 700 + 70000 = 70700. 4479 fills its four columns, so no blank follows the label.
  expect_lines_from(session, 10,
                    {{files + "70003", 10},
                     {"Number of Kbytes those 4467 files totaled to add to the above total:70000", 10},
                     {"", 0},
                     {"", 0},
                     {"Adjusted Total Uploads for Today:4479 -- 70700 Kbytes", 9}});
  // No blank line after the adjusted total: the run ends right below it.
  EXPECT_EQ(session.cursor_row(), 15);
  std::string after = board.read("Status.Dat");
  EXPECT_EQ(count_at(after, uploads.count_field), 4479);
  EXPECT_EQ(kbytes_at(after, uploads.kbytes_field), 70700);
}

// One question instead of two puts the adjusted total on row 13 and the cursor on row 14, a row
// higher than for a pair tool. The negative answer must subtract: 20 - 3 = 17.
TEST(PromptScreen, ASingleToolAsksForOneAmount) {
  const Tool& calls = kTools[3];
  ScratchBoard board;
  board.write("Status.Dat", board_with(calls, 20, 0));
  PtySession session(board.dir(), command(calls, {}));
  const std::string question = "Amount to add to the above total:";
  ASSERT_TRUE(session.wait_for_text(question));
  EXPECT_EQ(session.line(7), "Present Total calls for Today:  20");
  session.type("-3\r");
  EXPECT_EQ(session.wait_exit(), 0);
  expect_lines_from(session, 10, {{question + "-3", 10}, {"", 0}, {"", 0}, {"Adjusted Total calls for Today:  17", 9}});
  EXPECT_EQ(session.cursor_row(), 14);
  EXPECT_EQ(count_at(board.read("Status.Dat"), calls.count_field), 17);
  EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
}

// In both cases the first answer, 12, is good and the run fails at the second, so this also shows
// that the files are not saved without their Kbytes.
TEST(PromptScreen, ABadAnswerOrTheBreakKeyLeavesTheBoardAlone) {
  struct Case {
    std::string keys;
    int status;
  };
  // "5x" is not a number and ends the run with 106. \x03 is what Ctrl-C sends, and it ends the run
  // with 255.
  for (const Case& c : {Case{"12\r5x\r", 106}, Case{"12\r\x03", 255}}) {
    SCOPED_TRACE(c.status);
    ScratchBoard board;
    std::string before = board_with(kTools[0], 12, 700);
    board.write("Status.Dat", before);
    PtySession session(board.dir(), command(kTools[0], {}));
    ASSERT_TRUE(session.wait_for_text("Number of files uploaded"));
    // Both answers go in at once, so the second is typed ahead of its question.
    session.type(c.keys);
    EXPECT_EQ(session.wait_exit(), c.status);
    // EXPECT_TRUE on the comparison keeps a failure from printing two records of 5666 bytes each,
    // which EXPECT_EQ would do.
    EXPECT_TRUE(board.read("Status.Dat") == before);
    // No Status.Lck may appear either: a run that ends at a question must not have got as far as
    // making the lock file.
    EXPECT_EQ(board.names(), std::vector<std::string>{"Status.Dat"});
  }
}

// Builds the help screen expected below the banner: six lines common to the tools, then the part
// for one or two parameters, then a blank line. That makes eleven lines for a pair tool and nine
// for the others.
std::vector<ShownLine> usage_lines(const Tool& tool) {
  // In order: the name in the heading, the command form and one line per parameter. The texts are
  // compared letter by letter, so spelling and capitals count, even where they differ from the
  // tool's own name, as in "VelLogns".
  static const std::map<std::string, std::vector<std::string>> texts = {
      {"VELL-OUT",
       {"Vell-Outbound", "Vell-OUT Parameter-A Parameter-B",
        "  A - Amount to add to the current day's Total Downloads - Files (Optional)",
        "  B - Amount to add to the current day's Total Downloads - KBytes (Optional)"}},
      {"VELL-IN",
       {"Vell-Inbound", "Vell-In Parameter-A Parameter-B",
        "  A - Amount to add to the current day's Total uploads - Files (Optional)",
        "  B - Amount to add to the current day's Total uploads - KBytes (Optional)"}},
      {"Vellmsgs", {"Vell-Messages", "Vellmsgs Parameter-A", "  A - Amount to add to the current day's Total posts (Optional)"}},
      {"Vellogns", {"Vell-Logons", "VelLogns Parameter-A", "  A - Amount to add to the current day's Total calls (Optional)"}},
      {"Vellonln", {"Vell-Online", "VellOnln Parameter-A", "  A - Amount to add to the current day's Total usage (Optional)"}},
  };
  const auto& t = texts.at(tool.name);
  std::vector<ShownLine> lines{{"The correct command line parameters for " + t[0] + " are:", 2},
                               {"", 0},
                               {t[1], 10},
                               {"", 0},
                               {t[2], 14},
                               {"", 0}};
  // The fourth text exists just for the pair tools; reading t[3] for another tool would run past
  // the end of its vector.
  if (tool.pair) {
    lines.insert(lines.end(), {{t[3], 9},
                               {"", 0},
                               {"If Parameter-A and Parameter-B are not defined the program will prompt", 12},
                               {"you for the ammount to add to today's total.", 12}});
  } else {
    lines.insert(lines.end(), {{"If Parameter-A is not defined the program will prompt you for the", 12},
                               {"ammount to add to today's total.", 12}});
  }
  lines.push_back({"", 0});
  return lines;
}

// A command line that does not fit gets the help screen, exit status 0 and an untouched board,
// without a question being asked.
TEST(UsageScreen, AnswersEveryCommandLineThatDoesNotFit) {
  struct Case {
    const Tool& tool;
    std::vector<std::string> amounts;
  };
  // A pair tool takes no amounts or two, the others none or one, so other counts do not fit.
  // Neither do words, trailing letters or "0x10", although "$10" is a valid amount. 2147483648 is
  // one more than a signed 32-bit number can hold. The quote marks in the Vellonln case are part
  // of the two arguments.
  const Case cases[] = {
      {kTools[0], {"3"}},          {kTools[0], {"3", "150", "1"}}, {kTools[0], {"abc", "150"}},
      {kTools[0], {"3", "abc"}},   {kTools[1], {"1"}},             {kTools[1], {"1", "2", "3", "4"}},
      {kTools[2], {"1", "2"}},     {kTools[2], {"abc"}},           {kTools[2], {"2147483648"}},
      {kTools[3], {"1", "2"}},     {kTools[3], {"12a"}},           {kTools[4], {"\"1", "2\""}},
      {kTools[4], {"0x10"}},
      // 2^32 + 150: taken as 150 where the digits are gathered in 32 bits.
      {kTools[0], {"3", "4294967446"}},
  };
  for (const Case& c : cases) {
    std::string trace = c.tool.name;
    for (const std::string& amount : c.amounts) trace += " [" + amount + "]";
    SCOPED_TRACE(trace);
    ScratchBoard board;
    std::string before = board_with(c.tool, 5, 5);
    board.write("Status.Dat", before);
    PtySession session(board.dir(), command(c.tool, c.amounts));
    EXPECT_EQ(session.wait_exit(), 0);
    expect_banner(session, c.tool.name);
    expect_lines_from(session, kBannerRows, usage_lines(c.tool));
    // Both the report and the prompt screen print "for Today:", so its absence shows that neither
    // was drawn.
    EXPECT_EQ(session.screen_text().find("for Today:"), std::string::npos);
    EXPECT_TRUE(board.read("Status.Dat") == before);
    EXPECT_EQ(board.names(), std::vector<std::string>{"Status.Dat"});
  }
}

// Status.Dat is left out on purpose, so each run starts in an empty directory and must report that
// with exit status 0.
TEST(NotFoundScreen, TellsWhereToRunEachTool) {
  // The indent belongs to each tool and is not worked out from the name's length: "Vell-Outbound"
  // and "Vell-Messages" both have 13 letters and signs but start at columns 10 and 12.
  const std::map<std::string, int> indents = {
      {"VELL-OUT", 10}, {"VELL-IN", 11}, {"Vellmsgs", 12}, {"Vellogns", 12}, {"Vellonln", 12}};
  const std::map<std::string, std::string> names = {{"VELL-OUT", "Vell-Outbound"},
                                                    {"VELL-IN", "Vell-Inbound"},
                                                    {"Vellmsgs", "Vell-Messages"},
                                                    {"Vellogns", "Vell-Logons"},
                                                    {"Vellonln", "Vell-Online"}};
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.name);
    ScratchBoard board;
    // The amounts fit the tool, so the help screen cannot appear in place of the message.
    PtySession session(board.dir(), command(tool, tool.pair ? std::vector<std::string>{"1", "2"}
                                                            : std::vector<std::string>{"1"}));
    EXPECT_EQ(session.wait_exit(), 0);
    expect_banner(session, tool.name);
    std::string name = tool.name;
    expect_lines_from(
        session, kBannerRows,
        {{"", 0},
         {std::string(indents.at(name), ' ') + names.at(name) + " could not find the Status.Dat file in the", 4},
         {"      current directory, please run " + name + " in your Main BBS directory", 4},
         {"", 0},
         {"", 0}});
    // Row 9, the last of the blank rows just checked: the message is on rows 6 and 7, and two line
    // ends follow it.
    EXPECT_EQ(session.cursor_row(), kBannerRows + 4);
    // The run must create nothing where it finds no board, neither a new Status.Dat nor a lock
    // file.
    EXPECT_TRUE(board.names().empty());
  }
}

// Without a terminal the screens are plain lines, each written whole as
// the tool writes it, never cut at the screen's width, with every answer
// read from the file after its question and every question on its own line.
TEST(PlainScreens, AFileOfAnswersGivesTheScreensLinesWhole) {
  std::string rule = "[";
  for (int i = 0; i < 38; ++i) rule += "-*";
  rule += "-]";
  // The first of the four line ends closes the rule and the other three are blank lines, which
  // puts the present total on the eighth line, as on the terminal screen.
  const std::string banner = "VELL-OUT - adds downloaded files and Kbytes to today's totals in Status.Dat\n" + rule +
                             "\n             Daily tally tools for your BBS - see: man vell-tally\n" + rule + "\n\n\n\n";
  struct Case {
    const char* what;
    std::string answers;
    std::string questions;  // the output after the present total
    std::int32_t files;
    std::int32_t kbytes;
  };
  // The answers are part of the expected output, each after its question. With an empty file both
  // answers count as 0: the second question says "those 0 files", each question still ends its
  // line, and the totals stay 12 and 700.
  const Case cases[] = {
      {"two answers", "3\n150\n",
       "Number of files uploaded to add to the above total:3\n"
       "Number of Kbytes those 3 files totaled to add to the above total:150\n",
       15, 850},
      {"no answers", "",
       "Number of files uploaded to add to the above total:\n"
       "Number of Kbytes those 0 files totaled to add to the above total:\n",
       12, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    board.write("Status.Dat", board_with(kTools[0], 12, 700));
    ProcessEnd end = run_plain(board.dir(), command(kTools[0], {}), c.answers);
    EXPECT_EQ(end.status, 0);
    // The two blanks before the count are fixed text that suits two-digit counts such as 15 and
    // 12; a case with a longer or shorter count needs other padding.
    std::string expected = banner + "Present Total Downloads for Today:  12 -- 700 Kbytes\n\n\n" + c.questions +
                           "\n\nAdjusted Total Downloads for Today:  " + std::to_string(c.files) + " -- " +
                           std::to_string(c.kbytes) + " Kbytes\n";
    if (windows_programs()) {
      // The Windows tools name the manual that comes in their zip, and end
      // their lines as Windows text does.
      expected = std::regex_replace(expected, std::regex("man vell-tally"), "vell-tally.txt");
      expected = std::regex_replace(expected, std::regex("\n"), plain_line_end());
    }
    EXPECT_EQ(end.output, expected);
    std::string after = board.read("Status.Dat");
    EXPECT_EQ(count_at(after, kTools[0].count_field), c.files);
    EXPECT_EQ(kbytes_at(after, kTools[0].kbytes_field), c.kbytes);
  }
}

}  // namespace
