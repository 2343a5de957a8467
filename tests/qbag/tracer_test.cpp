/*
 * Runs the message tracer over bags held in memory and checks the bytes written, the progress text
 * on the console and in the log, and the counters. The fixture's trace() sends its input through a
 * BagStream and calls traceMessage until the stream is at its end. The bag state, statistics,
 * message number and call count live in the fixture and carry over between calls, so tests that
 * loop over cases reset what they check. A table covers how the new route line follows from the
 * old one; the other tests cover stamping intervals, encrypted messages, limits, broken-off input,
 * number wrap and a whole bag.
 */
#include "qbag/tracer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bagkit/bagkit.h"
#include "output/emit.h"
#include "posix/posix_platform.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

using bagkit::joinLines;

constexpr NetAddress address(int net, int node) {
  return composeNetAddress(net, node);
}

// Turns bag bytes into text for failure reports: each CR becomes <CR> and a real line break, so a
// report shows one bag line per row, and other bytes outside 20h to 7Eh become hex, for example
// <11> for 11h.
std::string printable(std::string_view data) {
  std::string out;
  for (char c : data) {
    // The unsigned copy matters where char is signed: C7h would otherwise be negative, and the
    // shift below would give a negative index into the digits.
    auto b = static_cast<uint8_t>(c);
    if (c == '\r') {
      out += "<CR>\n";
    } else if (b < 0x20 || b >= 0x7F) {
      static const char digits[] = "0123456789ABCDEF";
      out += "<";
      out += digits[b >> 4];
      out += digits[b & 15];
      out += ">";
    } else {
      out += c;
    }
  }
  return out;
}

// A macro and not a function, so that a failure is reported at the line of the test that uses it.
#define EXPECT_BYTES(actual, expected) EXPECT_EQ(printable(actual), printable(expected))

// The label that the progress line shows for each outcome, as the program prints it.
std::string shownLabel(RouteOutcome outcome) {
  // No default branch, so a compiler can warn when an outcome is added without a label; the "?"
  // below is reached only by a value outside these five.
  switch (outcome) {
    case RouteOutcome::Started:
      return "Started QRoute";
    case RouteOutcome::Updated:
      return "Updated QRoute";
    case RouteOutcome::UpdatedWithGaps:
      return "Updated QRoute (gaps)";
    case RouteOutcome::Left:
      return "Left QRoute";
    case RouteOutcome::Changed:
      return "Changed QRoute";
  }
  return "?";
}

using Counts = std::array<uint16_t, kRouteOutcomeCount>;  // Started .. Changed

// The tracer as the rewrite cycle drives it: one call per message until the input is at
// its end. Input and output are in memory; the console (and the log) go to a TestPlatform.
class TracerTest : public ::testing::Test {
 protected:
  TracerTest() : posix(dir.path()), platform(posix), output(platform) {
    platform.setLocalTime({1997, 12, 21, 9, 5, 0, 0});
    platform.setCountryInfo({1, '-', ':', 1});
    output.loadCountrySettings();
    bag.qbagHeaderAddress = address(100, 2);
  }

  // Returns the bytes written for `input`. The bag state goes on from the previous call, so
  // without a reset the first message here isn't the first of the bag.
  std::string trace(const std::string& input, uint16_t depth = 1) {
    // Small pieces put line ends across the reader's buffer boundaries.
    test::MemoryFile in(input, 5);
    test::MemoryFile out;
    {
      // The inner block ends the stream's life before the output is read back.
      BagStream stream(in, &out, 16);
      // The limit ends the loop if the tracer ever stops consuming input. It counts over the whole
      // test, since `calls` isn't reset here.
      while (!stream.atEnd() && calls < 100000) {
        traceMessage(stream, bag, messageNumber, depth, stamp, stats, output);
        ++calls;
      }
      // EXPECT and not ASSERT, because the ASSERT macros return without a value and can't stand in
      // a function that returns a string.
      EXPECT_TRUE(stream.finishOutput());
    }
    return out.content();
  }

  Counts outcomes() const { return stats.outcomeCount; }
  const std::string& console() const { return platform.stdoutText(); }

  // The order of these four members is needed: members are built in the order of declaration, and
  // the constructor makes posix from dir, platform from posix and output from platform.
  TempDir dir;
  PosixPlatform posix;
  TestPlatform platform;
  Output output;
  // Gives the end of each new route: own address 100/2, then "tu" and 9, then the next address,
  // which reads " 100/2tu9 100/3".
  RouteStamp stamp{address(100, 2), address(100, 3), 9, "tu"};
  RunStatistics stats;
  QBagState bag;
  // Passed to traceMessage by reference, which raises it by one for each finished message.
  uint16_t messageNumber = 7;
  int calls = 0;
};

// One message around the lines that stand before its 11h line.
std::string message(const std::vector<std::string>& beforeBody) {
  std::vector<std::string> lines = {"From: Anne Author"};
  lines.insert(lines.end(), beforeBody.begin(), beforeBody.end());
  // The literal is split after \x11 because a hex escape takes all hex digits that follow:
  // "\x11ECHO" would be read as \x11EC and then "HO".
  lines.insert(lines.end(), {"\x11"
                             "ECHO.AREA",
                             "Hello", "", "\x13"});
  return joinLines(lines);
}

struct RouteCase {
  const char* name;
  std::vector<std::string> linesBefore;  // before the 11h line, route lines among them
  std::vector<std::string> linesKept;    // what of them is copied
  std::string newLine;                   // without its CR
  // More than one may be set: a route that left this node and then doesn't read back counts as
  // Left and as UpdatedWithGaps.
  Counts counts;
  // The one label on the console; where two outcomes are counted, it is that of the later step.
  RouteOutcome shown;
  NetAddress own = address(100, 2);
  NetAddress header = address(100, 2);
};

const std::vector<RouteCase>& routeCases() {
  // Numbers behind the edge rows: 1234/567 has 8 characters, so its first 7 read as 1234/56,
  // another node. Node 40000 is written as 40000 - 65536 = -25536. "100/1m14 100/2" is 14 bytes,
  // so 4082 spaces fill the 4096 and cut off 9/9, while 4079 spaces leave room for its 3 bytes.
  static const std::vector<RouteCase> cases = {
      // The worked examples.
      {"no route line", {}, {}, " QRoute: 100/2tu9 100/3", {1, 0, 0, 0, 0}, RouteOutcome::Started},
      {"no route line, header of another node",
       {},
       {},
       " QRoute: */* 100/2tu9 100/3",
       {1, 0, 0, 0, 0},
       RouteOutcome::Started,
       address(100, 2),
       address(100, 1)},
      {"single entry is lost",
       {" QRoute: 100/7"},
       {},
       " QRoute: 100/2tu9 100/3",
       {1, 0, 0, 0, 0},
       RouteOutcome::Started},
      {"updated",
       {" QRoute: 100/1m14 100/2"},
       {},
       " QRoute: 100/1m14 100/2tu9 100/3",
       {0, 1, 0, 0, 0},
       RouteOutcome::Updated},
      {"updated with gaps",
       {" QRoute: 100/1m14 100/5"},
       {},
       " QRoute: 100/1m14 100/5 */* 100/2tu9 100/3",
       {0, 0, 1, 0, 0},
       RouteOutcome::UpdatedWithGaps},
      {"left",
       {" QRoute: 100/1m14 100/2su20 100/3"},
       {},
       " QRoute: 100/1m14 100/2tu9 100/3",
       {0, 0, 0, 1, 0},
       RouteOutcome::Left},
      {"changed",
       {" QRoute: 100/1m14 100/2su20 100/4"},
       {},
       " QRoute: 100/1m14 100/2tu9 100/3",
       {0, 0, 0, 0, 1},
       RouteOutcome::Changed},
      {"runs of spaces and spaces at the ends",
       {" QRoute:   100/1m14   100/2  "},
       {},
       " QRoute: 100/1m14 100/2tu9 100/3",
       {0, 1, 0, 0, 0},
       RouteOutcome::Updated},
      // The prefixes.
      {"old prefix with C7h AAh",
       {"\x20\x51\xC7\xAA\x3A\x20"
        "100/1m14 100/2"},
       {},
       " QRoute: 100/1m14 100/2tu9 100/3",
       {0, 1, 0, 0, 0},
       RouteOutcome::Updated},
      {"old prefix, letter in lower case",
       {"\x20\x71\xC7\xAA\x3A\x20"
        "100/1m14 100/2"},
       {},
       " QRoute: 100/1m14 100/2tu9 100/3",
       {0, 1, 0, 0, 0},
       RouteOutcome::Updated},
      {"old prefix: E7h is not C7h in another case",
       {"\x20\x51\xE7\xAA\x3A\x20"
        "100/1m14 100/2"},
       {"\x20\x51\xE7\xAA\x3A\x20"
        "100/1m14 100/2"},
       " QRoute: 100/2tu9 100/3",
       {1, 0, 0, 0, 0},
       RouteOutcome::Started},
      {"prefix in any case",
       {" qROUTE: 100/1m14 100/2"},
       {},
       " QRoute: 100/1m14 100/2tu9 100/3",
       {0, 1, 0, 0, 0},
       RouteOutcome::Updated},
      {"no space before QRoute is an ordinary line",
       {"QRoute: 100/1m14 100/2"},
       {"QRoute: 100/1m14 100/2"},
       " QRoute: 100/2tu9 100/3",
       {1, 0, 0, 0, 0},
       RouteOutcome::Started},
      {"no space after the colon is an ordinary line",
       {" QRoute:100/1m14 100/2"},
       {" QRoute:100/1m14 100/2"},
       " QRoute: 100/2tu9 100/3",
       {1, 0, 0, 0, 0},
       RouteOutcome::Started},
      {"shorter than the prefix",
       {" QRoute:"},
       {" QRoute:"},
       " QRoute: 100/2tu9 100/3",
       {1, 0, 0, 0, 0},
       RouteOutcome::Started},
      {"prefix alone gives no entries",
       {" QRoute: "},
       {},
       " QRoute: 100/2tu9 100/3",
       {1, 0, 0, 0, 0},
       RouteOutcome::Started},
      // Entries.
      {"a tab belongs to the entry",
       {" QRoute: 100/1m14\t100/2"},
       {},
       " QRoute: 100/2tu9 100/3",
       {1, 0, 0, 0, 0},
       RouteOutcome::Started},
      {"an entry is read from its first 7 characters",
       {" QRoute: 100/1m14 100/2xyz9"},
       {},
       " QRoute: 100/1m14 100/2xyz9tu9 100/3",
       {0, 1, 0, 0, 0},
       RouteOutcome::Updated},
      {"entries that are no addresses are kept",
       {" QRoute: hello world"},
       {},
       " QRoute: hello world */* 100/2tu9 100/3",
       {0, 0, 1, 0, 0},
       RouteOutcome::UpdatedWithGaps},
      {"gap marker in the old route is an entry like others",
       {" QRoute: 100/1m14 */* 100/2su20 100/3"},
       {},
       " QRoute: 100/1m14 */* 100/2tu9 100/3",
       {0, 0, 0, 1, 0},
       RouteOutcome::Left},
      // This node's address written longer than 7 characters never reads back.
      {"own 1234/567, route ending at it",
       {" QRoute: 1/1m1 1234/567"},
       {},
       " QRoute: 1/1m1 1234/567 */* 1234/567tu9 100/3",
       {0, 0, 1, 0, 0},
       RouteOutcome::UpdatedWithGaps,
       address(1234, 567),
       address(1234, 567)},
      {"own 1234/567, route that left it",
       {" QRoute: 1/1m1 1234/567su3 100/3"},
       {},
       " QRoute: 1/1m1 1234/567su3 100/3 */* 1234/567tu9 100/3",
       {0, 0, 1, 0, 0},
       RouteOutcome::UpdatedWithGaps,
       address(1234, 567),
       address(1234, 567)},
      {"own 1234/567, started",
       {},
       {},
       " QRoute: 1234/567tu9 100/3",
       {1, 0, 0, 0, 0},
       RouteOutcome::Started,
       address(1234, 567),
       address(1234, 567)},
      // 1/40000 is read from the entry "1/40000sa3", but written as 1/-25536.
      {"own node above 32767: left, and then gaps as well",
       {" QRoute: 5/5m1 1/40000sa3 100/3"},
       {},
       " QRoute: 5/5m1 1/-25536 */* 1/-25536tu9 100/3",
       {0, 0, 1, 1, 0},
       RouteOutcome::UpdatedWithGaps,
       address(1, 40000),
       address(1, 40000)},
      // Several route lines.
      {"two route lines before the body: the later one counts",
       {" QRoute: 9/9m1 9/8", "Subject: x", " QRoute: 100/1m14 100/2"},
       {"Subject: x"},
       " QRoute: 100/1m14 100/2tu9 100/3",
       {0, 1, 0, 0, 0},
       RouteOutcome::Updated},
      // Of a route text only its first 4,096 bytes are kept: here they end in spaces, and
      // the entry behind them is lost (kept, it would make the route a changed one).
      {"route text kept to 4096 bytes",
       {" QRoute: 100/1m14 100/2" + std::string(4082, ' ') + "9/9"},
       {},
       " QRoute: 100/1m14 100/2tu9 100/3",
       {0, 1, 0, 0, 0},
       RouteOutcome::Updated},
      {"route text of 4096 bytes kept whole",
       {" QRoute: 100/1m14 100/2" + std::string(4079, ' ') + "9/9"},
       {},
       " QRoute: 100/1m14 100/2tu9 100/3",
       {0, 0, 0, 0, 1},
       RouteOutcome::Changed},
  };
  return cases;
}

TEST_F(TracerTest, NewRouteLineForEachCaseOfTheDecisionTable) {
  for (const RouteCase& c : routeCases()) {
    SCOPED_TRACE(c.name);
    // The fixture is new for each test but not for each row. Clearing the bag sets its message
    // count back to 0, which makes the row's message the first of a bag, the one that is stamped
    // and shown. The header address must be set after that, or the reset would undo it.
    stats = {};
    bag = {};
    platform.clearOutput();
    messageNumber = 7;
    stamp.ownAddress = c.own;
    bag.qbagHeaderAddress = c.header;

    const std::string written = trace(message(c.linesBefore));

    // The new line stands directly before the 11h line, behind all lines kept, wherever the old
    // route line was.
    std::vector<std::string> expected = {"From: Anne Author"};
    expected.insert(expected.end(), c.linesKept.begin(), c.linesKept.end());
    expected.insert(expected.end(), {c.newLine,
                                     "\x11"
                                     "ECHO.AREA",
                                     "Hello", "", "\x13"});
    EXPECT_BYTES(written, joinLines(expected));
    EXPECT_EQ(outcomes(), c.counts);
    EXPECT_EQ(stats.qrouteLinesProcessed, 1);
    EXPECT_EQ(stats.messagesProcessed, 1);
    // The first 8 characters, " QRoute:", are cut off because the console puts its own indented
    // label there.
    EXPECT_EQ(console(), " - " + shownLabel(c.shown) + "\n   QRoute:" + c.newLine.substr(8) +
                             "\n      Message no: 7\n");
    EXPECT_EQ(messageNumber, 8);
    EXPECT_EQ(bag.qbagMessageCount, 1);
  }
}

// Messages 1, 6 and 11 of a bag are stamped, one in five. The others lose their old route line and
// get no new one, so the route is missing from their output altogether.
TEST_F(TracerTest, TwelveMessagesGetRouteLinesInTheFirstSixthAndEleventh) {
  std::string input;
  std::string expected;
  for (int i = 1; i <= 12; ++i) {
    const std::string n = std::to_string(i);
    input += joinLines({"From: " + n, " QRoute: 100/1m14 100/2",
                        "\x11"
                        "AREA",
                        "Text " + n,
                        "\x13"
                        "end"});
    const bool stamped = i == 1 || i == 6 || i == 11;
    std::vector<std::string> out = {"From: " + n};
    if (stamped) out.push_back(" QRoute: 100/1m14 100/2tu9 100/3");
    out.insert(out.end(), {"\x11"
                           "AREA",
                           "Text " + n,
                           "\x13"
                           "end"});
    expected += joinLines(out);
  }
  EXPECT_BYTES(trace(input), expected);

  EXPECT_EQ(stats.messagesProcessed, 12);
  EXPECT_EQ(stats.qrouteLinesProcessed, 3);
  // Outcomes are counted for stamped messages only: twelve route lines come in, three are counted.
  EXPECT_EQ(outcomes(), (Counts{0, 3, 0, 0, 0}));
  EXPECT_EQ(bag.qbagMessageCount, 12);
  EXPECT_FALSE(bag.qbagEncrypted);
  EXPECT_EQ(messageNumber, 19);
  // The end isn't noticed when the last message closes, so one more call is made, which changes
  // nothing.
  EXPECT_EQ(calls, 13);  // the last call finds the input at its end

  // The route text is shown for the first message only, though the sixth and eleventh are stamped
  // too; after it come just the numbers 7 to 18.
  std::string shown = " - Updated QRoute\n   QRoute: 100/1m14 100/2tu9 100/3\n";
  for (int number = 7; number <= 18; ++number) {
    shown += "      Message no: " + std::to_string(number) + "\n";
  }
  EXPECT_EQ(console(), shown);
}

// The mark is compared byte by byte at the very start of the message's first line: case counts, a
// tab doesn't replace the space, and the three characters ".EC" alone aren't enough.
TEST_F(TracerTest, EncryptedMarkIsExactlyDotECSpace) {
  const struct {
    const char* firstLine;
    bool encrypted;
  } cases[] = {
      {".EC 0123456789", true}, {".EC ", true},    {".ec 0123", false}, {".Ec 0123", false},
      {".EC", false},           {".EC\t1", false}, {".ECX", false},     {" .EC 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstLine);
    stats = {};
    bag = {};
    platform.clearOutput();
    messageNumber = 1;
    bag.qbagHeaderAddress = address(100, 2);

    const std::string written = trace(joinLines({c.firstLine,
                                                 "\x11"
                                                 "AREA",
                                                 "body", "\x13"}));

    // An encrypted message still gets its route line.
    EXPECT_BYTES(written, joinLines({c.firstLine, " QRoute: 100/2tu9 100/3",
                                     "\x11"
                                     "AREA",
                                     "body", "\x13"}));
    EXPECT_EQ(bag.qbagEncrypted, c.encrypted);
    // An encrypted message is left out of this count, yet it is numbered and stamped like the
    // others.
    EXPECT_EQ(stats.messagesProcessed, c.encrypted ? 0 : 1);
    const std::string route = " - Started QRoute\n   QRoute: 100/2tu9 100/3\n      Message no: 1\n";
    EXPECT_EQ(console(), (c.encrypted ? "\n   Encrypted!\n" : "") + route);
  }
}

// The third message still marks the bag as encrypted and is missing from the processed count, but
// no "Encrypted!" is printed. None of the three has an 11h line, so no route line is added and the
// output equals the input.
TEST_F(TracerTest, OnlyAnEncryptedFirstMessageIsAnnounced) {
  const std::string input = joinLines({"From: 1", "\x13"}) + joinLines({"From: 2", "\x13"}) +
                            joinLines({".EC secret", "\x13"});
  EXPECT_BYTES(trace(input), input);
  EXPECT_TRUE(bag.qbagEncrypted);
  EXPECT_EQ(stats.messagesProcessed, 2);
  EXPECT_EQ(console(), "      Message no: 7\n      Message no: 8\n      Message no: 9\n");
}

// The limit of 64 entries applies before the decision is made. The last two kept are 100/2su20 and
// 100/3, so the outcome is Left, and their replacement leaves the new route at 64 entries.
TEST_F(TracerTest, SeventyEntriesKeepTheFirstSixtyFour) {
  std::string old;
  std::string kept;
  for (int i = 1; i <= 62; ++i) {
    const std::string entry = "1/" + std::to_string(i) + "m1";
    old += " " + entry;
    kept += " " + entry;
  }
  old += " 100/2su20 100/3";                                            // the 63rd and 64th
  // These also read as the own address, so if they were kept, the route would end at this node and
  // count as Updated; the outcome shows that they are gone.
  for (int i = 65; i <= 70; ++i) old += " 100/2m" + std::to_string(i);  // lost

  const std::string written = trace(message({" QRoute:" + old}));

  const std::string newLine = " QRoute:" + kept + " 100/2tu9 100/3";
  EXPECT_BYTES(written, joinLines({"From: Anne Author", newLine,
                                   "\x11"
                                   "ECHO.AREA",
                                   "Hello", "", "\x13"}));
  EXPECT_EQ(outcomes(), (Counts{0, 0, 0, 1, 0}));
  // The console shows the whole route, however long.
  EXPECT_EQ(console(),
            " - Left QRoute\n   QRoute:" + kept + " 100/2tu9 100/3\n      Message no: 7\n");
}

// The lines of 5,000 characters are far longer than the 16-byte buffer that trace() gives the
// stream. The entry of 608 characters is still read as 100/1 from its start and copied in full.
TEST_F(TracerTest, LongLinesAndEntriesPassWhole) {
  const std::string longText(5000, 'x');
  const std::string longEntry = "100/1m14" + std::string(600, 'z');
  const std::string input = joinLines({"From: " + longText, " QRoute: " + longEntry + " 100/2",
                                       "\x11"
                                       "AREA",
                                       longText, "\x13"});
  const std::string newLine = " QRoute: " + longEntry + " 100/2tu9 100/3";
  EXPECT_BYTES(trace(input), joinLines({"From: " + longText, newLine,
                                        "\x11"
                                        "AREA",
                                        longText, "\x13"}));
  EXPECT_EQ(console(),
            " - Updated QRoute\n   QRoute:" + newLine.substr(8) + "\n      Message no: 7\n");
}

// The old entries go into the bag as they are, but the console and the log get them with
// their control bytes shown as '?': no escape sequence reaches the terminal and no line end
// a forged line of the log.
TEST_F(TracerTest, ControlBytesOfTheOldRouteAreShownAsStandIns) {
  output.openActivityLog("\\ZEMTRACK.LOG");
  const std::string old = "100/1m14\x1B[2J\x7F\x8E 100/2";
  const std::string written = trace(joinLines({"From", " QRoute: " + old + "\r\n FAKE LINE",
                                               "\x11"
                                               "A",
                                               "\x13"}));
  // The log is closed before the test reads it back from the temporary directory.
  output.closeActivityLog();
  EXPECT_BYTES(
      written,
      joinLines({"From", " QRoute: 100/1m14\x1B[2J\x7F\x8E 100/2\n FAKE LINE */* 100/2tu9 100/3",
                 "\x11"
                 "A",
                 "\x13"}));
  // 1Bh, 7Fh and the LF each become one '?', while 8Eh passes unchanged: bytes from 80h up aren't
  // control bytes here.
  const std::string shown =
      " - Updated QRoute (gaps)\n   QRoute: 100/1m14?[2J?\x8E 100/2? FAKE LINE */* 100/2tu9 "
      "100/3\n";
  EXPECT_EQ(console(), shown + "      Message no: 7\n");
  const std::string log = readFile(dir.file("ZEMTRACK.LOG"));
  // Skips the heading, which ends at the first empty line, so that only the progress text is
  // compared.
  EXPECT_EQ(log.substr(log.find("\r\n\r\n") + 4),
            " - Updated QRoute (gaps)\r\n   QRoute: 100/1m14?[2J?\x8E 100/2? FAKE LINE */* "
            "100/2tu9 100/3\r\n");
}

// The first 11h line settles the route: the new line is written before it, from what was read so
// far. Here that is nothing, so the route is Started although 100/1m14 100/2 follows later. A
// second 11h line is copied as ordinary text and gets no route line of its own.
TEST_F(TracerTest, RouteLinesAfterTheBodyStartAreRemovedButNotUsed) {
  const std::string input = joinLines({"From: A",
                                       "\x11"
                                       "AREA",
                                       " QRoute: 100/1m14 100/2",
                                       "\x11"
                                       "second",
                                       " qroute: 1/1", "text", "\x13"});
  EXPECT_BYTES(trace(input), joinLines({"From: A", " QRoute: 100/2tu9 100/3",
                                        "\x11"
                                        "AREA",
                                        "\x11"
                                        "second",
                                        "text", "\x13"}));
  EXPECT_EQ(outcomes(), (Counts{1, 0, 0, 0, 0}));
}

// Stamping goes by the message's position in the bag, not by success. That the first message
// misses its route line doesn't pass its turn on to the second; the next one stamped is still the
// sixth.
TEST_F(TracerTest, MessageWithoutBodyStartGetsNoRouteLine) {
  // The first message has no 11h line; the sixth has one but is not shown.
  std::string input = joinLines({"From: 1", " QRoute: 100/1m14 100/2", "text", "\x13"});
  std::string expected = joinLines({"From: 1", "text", "\x13"});
  for (int i = 2; i <= 6; ++i) {
    input += joinLines({"From", " QRoute: 100/1m14 100/5",
                        "\x11"
                        "A",
                        "\x13"});
    expected += joinLines({"From"});
    if (i == 6) expected += joinLines({" QRoute: 100/1m14 100/5 */* 100/2tu9 100/3"});
    expected +=
        joinLines({"\x11"
                   "A",
                   "\x13"});
  }
  EXPECT_BYTES(trace(input), expected);
  EXPECT_EQ(stats.qrouteLinesProcessed, 1);
  EXPECT_EQ(outcomes(), (Counts{0, 0, 1, 0, 0}));
  EXPECT_EQ(console().find("QRoute"), std::string::npos) << console();
}

// When the input breaks off, the complete lines are still written, but an unfinished message is
// neither numbered nor closed. The short fragment without CR is dropped, and a route line that
// waits for an 11h line is lost with it.
TEST_F(TracerTest, EndOfInputInsideAMessage) {
  const struct {
    const char* name;
    std::string input;
    std::string written;
    uint16_t routeLines;
  } cases[] = {
      {"before the body: route lost", "From\r QRoute: 1/1m1 100/2\rtext\rfragment", "From\rtext\r",
       0},
      {"after the body start",
       "From\r\x11"
       "A\rtext\r",
       "From\r QRoute: 100/2tu9 100/3\r\x11"
       "A\rtext\r",
       1},
      {"Ctrl-Z ends it",
       "From\r\x11"
       "A\r\x1A\x13\r",
       "From\r QRoute: 100/2tu9 100/3\r\x11"
       "A\r",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stats = {};
    bag = {};
    platform.clearOutput();
    messageNumber = 7;
    bag.qbagHeaderAddress = address(100, 2);
    EXPECT_BYTES(trace(c.input), c.written);
    // Counted although the message never reached its 13h line.
    EXPECT_EQ(stats.messagesProcessed, 1);
    EXPECT_EQ(stats.qrouteLinesProcessed, c.routeLines);
    EXPECT_EQ(messageNumber, 7);  // neither printed nor raised
    EXPECT_EQ(console().find("Message no"), std::string::npos);
    // One call is enough here, because it meets the end of the input inside the message; a bag
    // that ends with a complete message needs a further one.
    EXPECT_EQ(calls, 1);
    // Reset for the next case, since trace() adds to it.
    calls = 0;
  }
}

// Calls traceMessage directly, because the loop in trace() decides by atEnd() whether to call at
// all. This is the state of the extra last call after a complete message: nothing may be written,
// counted or printed.
TEST_F(TracerTest, CallAtTheEndOfInputDoesNothing) {
  test::MemoryFile in("");
  test::MemoryFile out;
  BagStream stream(in, &out);
  traceMessage(stream, bag, messageNumber, 1, stamp, stats, output);
  EXPECT_TRUE(stream.finishOutput());
  EXPECT_EQ(out.content(), "");
  EXPECT_EQ(bag.qbagMessageCount, 0);
  EXPECT_EQ(stats.messagesProcessed, 0);
  EXPECT_EQ(messageNumber, 7);
  EXPECT_EQ(console(), "");
}

// The number is 16 bits wide: 65535 is printed and raised to 0, then 0 is printed and raised to 1.
// Each level of depth adds three spaces, so at depth 2 the route text is indented by 6 and the
// message number by 9.
TEST_F(TracerTest, MessageNumberWrapsAndDepthIndents) {
  messageNumber = 65535;
  const std::string input = joinLines({".EC x",
                                       "\x11"
                                       "A",
                                       "\x13"}) +
                            joinLines({"B", "\x13"});
  trace(input, 2);
  EXPECT_EQ(messageNumber, 1);
  EXPECT_EQ(console(),
            "\n      Encrypted!\n"
            " - Started QRoute\n      QRoute: 100/2tu9 100/3\n"
            "         Message no: 65535\n"
            "         Message no: 0\n");
}

// A small bag as NMSQ.EXE would unsqueeze it: the head lines copied as the rewrite cycle
// copies them, then three messages. The expected bytes are spelled out in full.
TEST_F(TracerTest, RealisticBagIsRewrittenByteForByte) {
  const bagkit::Key key = {0x5A, 0xA5};
  // Both head lines are encoded with the key. readHead returns their decoded text and number but
  // copies the encoded bytes, so the expected output can begin with the same `head`.
  const std::string head =
      bagkit::encodeBagHeaderLine(key, "100/3: VUVE 100/2") + bagkit::encodeNumberLine(key, 41);
  const std::string messages =
      "ALL\rSysop\rRe: Routes\r"
      " QRoute: 100/1m14 100/2\r"
      "\x11"
      "ZEM_TEST\r"
      "Hello all,\r\n"
      "a line with CR LF inside.\r"
      "\r"
      " * Origin: test (100/1)\r"
      "\x13\r"
      // The second message carries both prefixes and lower case.
      "Bob\rAnne\rNo subject\r"
      " qroute: 9/9m1\r"
      "\x20\x51\xC7\xAA\x3A\x20"
      "100/1sa8 100/2\r"
      "\x11"
      "ZEM_TEST\r"
      "Text\r"
      "\x13\r"
      "Carl\rAnne\rRe: Hi\r"
      "\x11"
      "ZEM_TEST\r"
      "  QRoute: not a route line\r"
      "\x13\r";
  // The tail has no CR and doesn't appear in the expected output.
  const std::string input = head + messages + "left over";

  test::MemoryFile in(input, 7);
  test::MemoryFile out;
  BagStream stream(in, &out, 32);
  BagHead bagHead;
  ASSERT_TRUE(stream.readHead(bagHead));
  EXPECT_EQ(bagHead.headerText, "100/3: VUVE 100/2");
  bag.qbagHeaderAddress = address(100, 3);
  messageNumber = bagHead.firstMessageNumber;
  ASSERT_EQ(messageNumber, 41);
  while (!stream.atEnd()) traceMessage(stream, bag, messageNumber, 1, stamp, stats, output);
  ASSERT_TRUE(stream.finishOutput());

  // Differences from the input: the first route line is extended, CR LF has become LF, and both
  // route lines of the second message are gone without a new one, as it isn't due for a stamp. The
  // line with two spaces before QRoute doesn't match the prefix and stays.
  const std::string expected = head +
                               "ALL\rSysop\rRe: Routes\r"
                               " QRoute: 100/1m14 100/2tu9 100/3\r"
                               "\x11"
                               "ZEM_TEST\r"
                               "Hello all,\n"
                               "a line with CR LF inside.\r"
                               "\r"
                               " * Origin: test (100/1)\r"
                               "\x13\r"
                               "Bob\rAnne\rNo subject\r"
                               "\x11"
                               "ZEM_TEST\r"
                               "Text\r"
                               "\x13\r"
                               "Carl\rAnne\rRe: Hi\r"
                               "\x11"
                               "ZEM_TEST\r"
                               "  QRoute: not a route line\r"
                               "\x13\r";
  EXPECT_BYTES(out.content(), expected);
  EXPECT_EQ(stats.messagesProcessed, 3);
  EXPECT_EQ(stats.qrouteLinesProcessed, 1);
  EXPECT_EQ(outcomes(), (Counts{0, 1, 0, 0, 0}));
  EXPECT_EQ(console(),
            " - Updated QRoute\n   QRoute: 100/1m14 100/2tu9 100/3\n"
            "      Message no: 41\n      Message no: 42\n      Message no: 43\n");
}

TEST_F(TracerTest, LogReceivesTheProgressTextsButNotTheMessageNumbers) {
  // ASSERT, since without an open log the comparison of the file below would mean nothing.
  ASSERT_TRUE(output.openActivityLog("\\ZEMTRACK.LOG"));
  // The entry before the last is the own node, but the last is 100/4 and not the stamp's 100/3, so
  // the route counts as Changed and both entries are replaced.
  trace(joinLines({".EC x", " QRoute: 100/1m14 100/2su20 100/4",
                   "\x11"
                   "A",
                   "\x13"}));
  output.closeActivityLog();
  // The log has the same progress text as the console, with CR LF in place of LF, behind a heading
  // with the date and time set in the fixture.
  EXPECT_EQ(readFile(dir.file("ZEMTRACK.LOG")),
            "                   ZEMTRACK V1.61 run on 21-12-97 at 9:05\r\n\r\n"
            "\r\n   Encrypted!\r\n"
            " - Changed QRoute\r\n   QRoute: 100/1m14 100/2tu9 100/3\r\n");
  EXPECT_EQ(console(),
            "\n   Encrypted!\n - Changed QRoute\n   QRoute: 100/1m14 100/2tu9 100/3\n"
            "      Message no: 7\n");
}

}  // namespace
}  // namespace zem
