// The command line: "/NOLOG", "/MAXLOG:xxx" and "/?", examined one argument at a time from
// left to right. A later /NOLOG or /MAXLOG: overrides an earlier one; "/?" and any argument
// that is none of the three end the reading at once, whatever follows.
//
// parseCommandLine never writes anything: it tells the caller what to do (run, show the
// usage text, or complain about one argument) and the limit the arguments gave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

// The four writes of the usage text, in order.
extern const char* const kUsageText[4];

struct CommandLine {
  enum class Action { Run, ShowUsage, RejectArgument };
  Action action = Action::Run;
  uint32_t maxLogBytes = 0xFFFFFFFFu;  // never exceeded: the log is never cut
  std::string rejectedArgument;        // for RejectArgument
};

// `args` are the arguments after the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The limit that "/MAXLOG:" followed by `number` gives: the number read as a decimal,
// reduced to a signed 16-bit value and multiplied by 1024 in wrapping 32-bit arithmetic.
// Bad text reads as 0, which turns the log off like /NOLOG.
uint32_t maxLogBytesFrom(std::string_view number);

}  // namespace zem
