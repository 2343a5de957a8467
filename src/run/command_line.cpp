/*
 * Turns the program's arguments into a CommandLine value and holds the texts that answer /? and
 * --help. The result starts as a plain run with no log limit, and each argument examined either
 * replaces the limit or settles the action and ends the loop. The caller then prints the text or
 * applies the limit, and it applies the limit only when the action is still Run.
 */
#include "run/command_line.h"

#include "common/net_address.h"
#include "platform/dos_rules.h"

namespace zem {

const char* const kUsageText[4] = {
    "GT Power Echomail Q bag Route Tracing Utility.\n\n",
    "ZEMTRACK [/NOLOG] [/MAXLOG:xxx]\n",
    "  /NOLOG   Don't generate an activity log file.\n",
    "  /MAXLOG  Limit log file size to xxx K bytes.\n",
};

const char* const kHelpAddition =
    "\n"
    "  --help, -h     Show this text.\n"
    "  --version, -V  Show the version.\n"
    "\n"
    "ZEMTRACK_DRIVE is the host directory that stands for the node's DOS drive (default /),\n"
    "GTPATH the directory of SCHEDULE.BBS on it (e.g. C:\\GT); NMSQ.EXE and the packers are\n"
    "found along PATH only, never in the current directory. See zemtrack(1).\n";

namespace {
constexpr std::string_view kNoLog = "/NOLOG";
constexpr std::string_view kMaxLog = "/MAXLOG:";
}  // namespace

uint32_t maxLogBytesFrom(std::string_view number) {
  // The kilobyte count is a signed 16-bit number; its sign survives the widening, so
  // 32768 and above give limits near 4 GB rather than small ones.
  const auto kilobytes = static_cast<int16_t>(static_cast<uint16_t>(readDecimal(number)));
  // The unsigned product wraps: 100 gives 102400, while 65535 has become -1 by now and gives
  // 0xFFFFFC00, 1024 bytes short of 4 GB.
  return static_cast<uint32_t>(static_cast<int32_t>(kilobytes)) * 1024u;
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  for (const std::string& arg : args) {
    if (equalsIgnoreAsciiCase(arg, kNoLog)) {
      // Zero is the value that keeps runSequence from opening the log, so no separate flag is
      // needed.
      result.maxLogBytes = 0;
    } else if (startsWithIgnoreAsciiCase(arg, kMaxLog)) {
      result.maxLogBytes = maxLogBytesFrom(std::string_view(arg).substr(kMaxLog.size()));
    } else if (arg == "/?") {
      result.action = CommandLine::Action::ShowUsage;
      return result;
    } else if (arg == "--help" || arg == "-h") {
      result.action = CommandLine::Action::ShowHelp;
      return result;
    } else if (arg == "--version" || arg == "-V") {
      result.action = CommandLine::Action::ShowVersion;
      return result;
    } else {
      result.action = CommandLine::Action::RejectArgument;
      result.rejectedArgument = arg;
      return result;
    }
  }
  return result;
}

}  // namespace zem
