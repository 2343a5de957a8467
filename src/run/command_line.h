// The command line: "/NOLOG", "/MAXLOG:xxx" and "/?", examined one argument at a time from
// left to right, the two options every Linux command has, "--help" (or "-h") and
// "--version" (or "-V"), the route history's "--history FILE" and "--history-keep DAYS", and
// the options of a node that runs unattended: "--quiet" (or "-q"), "--check", "--wait
// SECONDS", "--no-wait" (which is --wait=0) and "--allow-other-owner". An option's value
// also comes behind "=" ("--history=FILE"). A later /NOLOG, /MAXLOG:, history or wait
// option overrides an earlier one; "/?", --help, --version and any argument that is none of
// these (an option without its value, DAYS not a whole number from 1 to 100000, SECONDS not
// one from 0 to 86400, included) end the reading at once, whatever follows.
//
// parseCommandLine never writes anything: it tells the caller what to do (run, show the
// usage text, show the help or the version, or complain about one argument) and the limit
// the arguments gave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

// The four writes of the usage text, in order.
extern const char* const kUsageText[4];
// What --help adds below the usage text: the Linux options, the environment, the manual.
extern const char* const kHelpAddition;

struct CommandLine {
  // ShowUsage is "/?", which ends the run with status 1 as it always has; ShowHelp and
  // ShowVersion are the Linux options, which end it with status 0.
  enum class Action { Run, ShowUsage, ShowHelp, ShowVersion, RejectArgument };
  Action action = Action::Run;
  uint32_t maxLogBytes = 0xFFFFFFFFu;       // never exceeded: the log is never cut
  std::string rejectedArgument;             // for RejectArgument
  std::optional<std::string> historyPath;   // --history; an empty value turns it off
  std::optional<uint32_t> historyKeepDays;  // --history-keep
  // Nothing on the console; every error and warning also as a line on standard error.
  bool quiet = false;
  bool check = false;  // report what a run would find, and touch nothing
  // How long to wait for another run on the node; nullopt: until it ends.
  std::optional<uint32_t> waitSeconds;
  bool allowOtherOwner = false;  // root may run on a node another user owns
};

// `args` are the arguments after the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The limit that "/MAXLOG:" followed by `number` gives: the number read as a decimal,
// reduced to a signed 16-bit value and multiplied by 1024 in wrapping 32-bit arithmetic.
// Bad text reads as 0, which turns the log off like /NOLOG.
uint32_t maxLogBytesFrom(std::string_view number);

}  // namespace zem
