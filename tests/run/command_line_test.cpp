/*
 * Checks how a list of arguments becomes one CommandLine: an action and the values that belong to
 * it. The tables call parseCommandLine row by row, compare the action, and then look only at the
 * fields that mean something for that action. Together they pin down reading from left to right: a
 * later switch replaces the value of an earlier one, while the first argument that asks for usage,
 * help or version, or that is not accepted, ends the reading and decides the action.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <optional>

namespace zem {
namespace {

using Action = CommandLine::Action;

// The number is cut to a signed 16-bit value before it is multiplied, and the product is kept as
// an unsigned 32-bit one. So 40000 becomes -25536, times 1024 is -26148864, which is stored as
// 0xFE710000. In the same way 65535 acts as -1, and 65536 leaves nothing and gives 0.
TEST(MaxLogNumber, KilobytesAsSigned16BitTimes1024) {
  struct Case {
    const char* text;  // what follows "/MAXLOG:"
    uint32_t bytes;
  };
  // Leading blanks and a sign are accepted, and the number ends at the first character that is not
  // a digit: "10k" counts as 10 and "8 16" as 8. Text with no number at its start counts as 0.
  const Case cases[] = {
      {"64", 65536u},
      {"10k", 10240u},
      {"10", 10240u},
      {"32767", 33553408u},
      {"32768", 0xFE000000u},
      {"40000", 0xFE710000u},
      {"-1", 0xFFFFFC00u},
      {"65535", 0xFFFFFC00u},
      {"0", 0u},
      {"", 0u},
      {"abc", 0u},
      {"65536", 0u},
      {"65537", 1024u},
      {"  \t8", 8192u},
      {"+8", 8192u},
      {"-32768", 0xFE000000u},
      {"8 16", 8192u},
      {"4294967297", 1024u},  // wraps in 32 bits first: 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maxLogBytesFrom(c.text), c.bytes) << "/MAXLOG:" << c.text;
    // The same text through the whole parser: a size that makes no sense is not rejected.
    // "/MAXLOG:abc" still runs, with a limit of 0, the very value that /NOLOG leaves.
    const CommandLine line = parseCommandLine({std::string("/MAXLOG:") + c.text});
    EXPECT_EQ(line.action, Action::Run) << "/MAXLOG:" << c.text;
    EXPECT_EQ(line.maxLogBytes, c.bytes) << "/MAXLOG:" << c.text;
  }
}

TEST(CommandLineTest, SwitchesAndTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    // Holds the effect of both switches: 0xFFFFFFFF when neither is given, 0 for /NOLOG. As they
    // share the field, the later one wins: /MAXLOG:10 then /NOLOG gives 0, the reverse order gives
    // 10240.
    uint32_t maxLogBytes;          // for Run
    std::string rejectedArgument;  // for RejectArgument
  };
  // Slash switches ignore case but must match in full, so "/NOLO" and "/NOLOGX" are both rejected,
  // as is "/MAXLOG" without its colon. Pairs in both orders show where reading stops: "/?" before
  // "/X" shows the usage, "/X" before "/?" rejects "/X". An empty argument is not skipped but
  // rejected, with an empty text.
  const Case cases[] = {
      {{}, Action::Run, 0xFFFFFFFFu, ""},
      {{"/NOLOG"}, Action::Run, 0u, ""},
      {{"/nolog"}, Action::Run, 0u, ""},
      {{"/NoLoG"}, Action::Run, 0u, ""},
      {{"/MaxLog:10"}, Action::Run, 10240u, ""},
      {{"/maxlog:1"}, Action::Run, 1024u, ""},
      {{"/MAXLOG:10", "/NOLOG"}, Action::Run, 0u, ""},
      {{"/NOLOG", "/MAXLOG:10"}, Action::Run, 10240u, ""},
      {{"/MAXLOG:10", "/MAXLOG:20"}, Action::Run, 20480u, ""},
      {{"/?"}, Action::ShowUsage, 0, ""},
      {{"/NOLOG", "/?"}, Action::ShowUsage, 0, ""},
      {{"/?", "/X"}, Action::ShowUsage, 0, ""},
      {{"/X", "/?"}, Action::RejectArgument, 0, "/X"},
      {{"/NOLOGX"}, Action::RejectArgument, 0, "/NOLOGX"},
      {{"/NOLO"}, Action::RejectArgument, 0, "/NOLO"},
      {{"/MAXLOG"}, Action::RejectArgument, 0, "/MAXLOG"},
      {{"/MAXLOG10"}, Action::RejectArgument, 0, "/MAXLOG10"},
      {{"-?"}, Action::RejectArgument, 0, "-?"},
      {{"/?x"}, Action::RejectArgument, 0, "/?x"},
      {{""}, Action::RejectArgument, 0, ""},
      {{"/NOLOG", "stray", "/MAXLOG:4"}, Action::RejectArgument, 0, "stray"},
      {{"--help"}, Action::ShowHelp, 0, ""},
      {{"-h"}, Action::ShowHelp, 0, ""},
      {{"/NOLOG", "--help", "/X"}, Action::ShowHelp, 0, ""},
      {{"--version"}, Action::ShowVersion, 0, ""},
      {{"-V"}, Action::ShowVersion, 0, ""},
      {{"-V", "/?"}, Action::ShowVersion, 0, ""},
      {{"/?", "--help"}, Action::ShowUsage, 0, ""},
      {{"/X", "--version"}, Action::RejectArgument, 0, "/X"},
      // The Linux options are matched exactly, as Linux commands match them.
      {{"--HELP"}, Action::RejectArgument, 0, "--HELP"},
      {{"-H"}, Action::RejectArgument, 0, "-H"},
      {{"-v"}, Action::RejectArgument, 0, "-v"},
      {{"--vers"}, Action::RejectArgument, 0, "--vers"},
      {{"--help=x"}, Action::RejectArgument, 0, "--help=x"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The brackets keep the arguments apart in a failure message and make an empty one visible:
    // {""} is shown as [], an empty list as nothing.
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << shown;
    // The limit is compared for runs alone; the 0 in the other rows is a filler and promises
    // nothing about the field after another action.
    if (c.action == Action::Run) {
      EXPECT_EQ(line.maxLogBytes, c.maxLogBytes) << shown;
    }
    if (c.action == Action::RejectArgument) {
      EXPECT_EQ(line.rejectedArgument, c.rejectedArgument) << shown;
    }
  }
}

// The route history's options take their value behind "=" or as the next argument; a later
// one wins; a missing or bad value rejects the option as written.
TEST(CommandLineTest, HistoryOptions) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    // nullopt means that the option was not given, which differs from the empty path that
    // "--history=" stores.
    std::optional<std::string> path;
    std::optional<uint32_t> keepDays;
    std::string rejectedArgument;
  };
  // The argument after an option is taken as its value whatever it looks like: "--history"
  // followed by "--history-keep" gives a path of that name. Days are accepted from 1 to 100000,
  // with 0 and 100001 as the first refused on either side. A bad value in an argument of its own
  // is reported by the option's name alone ("--history-keep" for "7d"), one behind "=" together
  // with its value.
  const Case cases[] = {
      {{"--history", "/var/h.db"}, Action::Run, "/var/h.db", std::nullopt, ""},
      {{"--history=h.db"}, Action::Run, "h.db", std::nullopt, ""},
      {{"--history="}, Action::Run, "", std::nullopt, ""},
      {{"--history", "a", "/NOLOG", "--history=b"}, Action::Run, "b", std::nullopt, ""},
      {{"--history", "--history-keep"}, Action::Run, "--history-keep", std::nullopt, ""},
      {{"--history-keep", "30"}, Action::Run, std::nullopt, 30u, ""},
      {{"--history-keep=1"}, Action::Run, std::nullopt, 1u, ""},
      {{"--history-keep=100000", "--history", "x"}, Action::Run, "x", 100000u, ""},
      {{"--history"}, Action::RejectArgument, std::nullopt, std::nullopt, "--history"},
      {{"/NOLOG", "--history-keep"},
       Action::RejectArgument,
       std::nullopt,
       std::nullopt,
       "--history-keep"},
      {{"--history-keep=0"},
       Action::RejectArgument,
       std::nullopt,
       std::nullopt,
       "--history-keep=0"},
      {{"--history-keep=100001"},
       Action::RejectArgument,
       std::nullopt,
       std::nullopt,
       "--history-keep=100001"},
      {{"--history-keep", "7d"},
       Action::RejectArgument,
       std::nullopt,
       std::nullopt,
       "--history-keep"},
      {{"--history-keep=-5"},
       Action::RejectArgument,
       std::nullopt,
       std::nullopt,
       "--history-keep=-5"},
      {{"--HISTORY", "x"}, Action::RejectArgument, std::nullopt, std::nullopt, "--HISTORY"},
      {{"--historyx"}, Action::RejectArgument, std::nullopt, std::nullopt, "--historyx"},
      {{"--history-kept=3"},
       Action::RejectArgument,
       std::nullopt,
       std::nullopt,
       "--history-kept=3"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << shown;
    // Both optionals are compared in each run row, so a row that sets one option also proves that
    // the other stayed unset.
    if (c.action == Action::Run) {
      EXPECT_EQ(line.historyPath, c.path) << shown;
      EXPECT_EQ(line.historyKeepDays, c.keepDays) << shown;
    } else {
      // This table has only Run and RejectArgument rows, so a plain else is enough; a row with
      // another action would have its rejectedArgument compared too.
      EXPECT_EQ(line.rejectedArgument, c.rejectedArgument) << shown;
    }
  }
}

// The options of a node that runs unattended: each on its own or among the others, a later
// wait option over an earlier one, SECONDS a whole number from 0 to 86400.
TEST(CommandLineTest, UnattendedOptions) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    bool quiet;
    bool check;
    // Three states: nullopt when no wait option was given, 0 for not waiting, else the limit in
    // seconds. "--no-wait" stores the same 0 as "--wait 0", which is why the two options can
    // override each other.
    std::optional<uint32_t> waitSeconds;
    bool allowOtherOwner;
    std::string rejectedArgument;
  };
  // The flags take no value, so "--check=yes" and "--no-wait=1" are rejected rather than read as
  // set, and "-Q" is not "-q". The limits are tried on both sides: 0 and 86400 pass, -1 and 86401
  // do not. For the wait, the last option counts: "--no-wait" then "--wait=30" gives 30.
  const Case cases[] = {
      {{}, Action::Run, false, false, std::nullopt, false, ""},
      {{"--quiet"}, Action::Run, true, false, std::nullopt, false, ""},
      {{"-q", "/MAXLOG:64"}, Action::Run, true, false, std::nullopt, false, ""},
      {{"--check"}, Action::Run, false, true, std::nullopt, false, ""},
      {{"--wait=240"}, Action::Run, false, false, 240u, false, ""},
      {{"--wait", "0"}, Action::Run, false, false, 0u, false, ""},
      {{"--wait=86400"}, Action::Run, false, false, 86400u, false, ""},
      {{"--no-wait"}, Action::Run, false, false, 0u, false, ""},
      {{"--no-wait", "--wait=30"}, Action::Run, false, false, 30u, false, ""},
      {{"--wait=30", "--no-wait"}, Action::Run, false, false, 0u, false, ""},
      {{"--allow-other-owner"}, Action::Run, false, false, std::nullopt, true, ""},
      {{"-q", "--check", "--wait", "5", "--allow-other-owner", "/NOLOG"},
       Action::Run,
       true,
       true,
       5u,
       true,
       ""},
      {{"--wait"}, Action::RejectArgument, false, false, std::nullopt, false, "--wait"},
      {{"--wait="}, Action::RejectArgument, false, false, std::nullopt, false, "--wait="},
      {{"--wait=86401"}, Action::RejectArgument, false, false, std::nullopt, false, "--wait=86401"},
      {{"--wait=-1"}, Action::RejectArgument, false, false, std::nullopt, false, "--wait=-1"},
      {{"--wait", "5m"}, Action::RejectArgument, false, false, std::nullopt, false, "--wait"},
      {{"--waiting=5"}, Action::RejectArgument, false, false, std::nullopt, false, "--waiting=5"},
      {{"--QUIET"}, Action::RejectArgument, false, false, std::nullopt, false, "--QUIET"},
      {{"-Q"}, Action::RejectArgument, false, false, std::nullopt, false, "-Q"},
      {{"--check=yes"}, Action::RejectArgument, false, false, std::nullopt, false, "--check=yes"},
      {{"--no-wait=1"}, Action::RejectArgument, false, false, std::nullopt, false, "--no-wait=1"},
      {{"--check", "/?"}, Action::ShowUsage, false, false, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << shown;
    // Each flag is compared even in the rows that do not set it, so an option that changed a
    // neighbouring field would show up here.
    if (c.action == Action::Run) {
      EXPECT_EQ(line.quiet, c.quiet) << shown;
      EXPECT_EQ(line.check, c.check) << shown;
      EXPECT_EQ(line.waitSeconds, c.waitSeconds) << shown;
      EXPECT_EQ(line.allowOtherOwner, c.allowOtherOwner) << shown;
    } else if (c.action == Action::RejectArgument) {
      // Checked for rejections only, because the table also has a ShowUsage row, for which no
      // argument is at fault.
      EXPECT_EQ(line.rejectedArgument, c.rejectedArgument) << shown;
    }
  }
}

// An argument of 5001 characters has to come back unshortened, since the caller shows the rejected
// text to the user.
TEST(CommandLineTest, LongArgumentIsRejectedWhole) {
  const std::string arg = "/" + std::string(5000, 'Z');
  const CommandLine line = parseCommandLine({arg});
  EXPECT_EQ(line.action, Action::RejectArgument);
  EXPECT_EQ(line.rejectedArgument, arg);
}

}  // namespace
}  // namespace zem
