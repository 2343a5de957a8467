/*
 * Turns the argument list into a CommandLine in one pass from left to right, and holds the usage
 * and help texts. Options that take a value are tried first, through optionValue, which may move
 * the loop's index on to a second argument; plain switches and the DOS-style ones follow. Option
 * numbers go through wholeNumberFrom, which refuses what is out of range, while the log limit goes
 * through maxLogBytesFrom, which wraps. The first request for usage, help or version, or the first
 * argument not accepted, ends the pass, so nothing after it is looked at.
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

// Names the same options that parseCommandLine matches, so a change to one belongs in the other.
const char* const kHelpAddition =
    "\n"
    "  --help, -h           Show this text.\n"
    "  --version, -V        Show the version.\n"
    "  --history FILE       Keep each route line written in the SQLite database FILE\n"
    "                       (or in ZEMTRACK_HISTORY's), for zemtrack-map --history.\n"
    "  --history-keep DAYS  Drop the route lines of runs over DAYS days ago (400).\n"
    "  --quiet, -q          No banner and nothing on standard output (the log still gets\n"
    "                       everything); each error and warning as a line on standard\n"
    "                       error, and status 3 when an error left work for the next run.\n"
    "  --wait SECONDS       Give up, with status 75, when another run holds the node longer.\n"
    "  --no-wait            Give up at once when another run holds the node.\n"
    "  --check              Show what a run would find, and whether it would start; touch\n"
    "                       nothing (status 0 or 1).\n"
    "  --allow-other-owner  Run as root on a node that another user owns.\n"
    "\n"
    "ZEMTRACK_DRIVE is the host directory that stands for the node's DOS drive (default /),\n"
    "GTPATH the directory of SCHEDULE.BBS on it (e.g. C:\\GT); NMSQ.EXE and the packers are\n"
    "found along PATH only, never in the current directory. See zemtrack(1).\n";

namespace {
constexpr std::string_view kNoLog = "/NOLOG";
constexpr std::string_view kMaxLog = "/MAXLOG:";
constexpr std::string_view kHistory = "--history";
constexpr std::string_view kHistoryKeep = "--history-keep";
constexpr std::string_view kWait = "--wait";
// Both upper limits must stay within six digits, the longest text wholeNumberFrom accepts.
constexpr uint32_t kMostHistoryKeepDays = 100000;
constexpr uint32_t kMostWaitSeconds = 86400;

// `least` to `most` in plain decimal digits; nullopt for anything else.
std::optional<uint32_t> wholeNumberFrom(std::string_view text, uint32_t least, uint32_t most) {
  // Six digits reach at most 999999, so the sum below cannot overflow. Leading zeros count too:
  // "0000007" is refused although its value is 7.
  if (text.empty() || text.size() > 6) return std::nullopt;
  uint32_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  if (number < least || number > most) return std::nullopt;
  return number;
}

// The value of a Linux option `name` given as `arg` ("--name=VALUE", or "--name" and the
// next argument, which `at` then moves past); nullopt when `arg` is not that option or the
// value is missing (`isOption` tells the two apart).
std::optional<std::string> optionValue(const std::vector<std::string>& args, size_t& at,
                                       std::string_view name, bool& isOption) {
  const std::string& arg = args[at];
  isOption = false;
  if (arg == name) {
    isOption = true;
    if (at + 1 >= args.size()) return std::nullopt;
    // Takes the next argument whatever it looks like: in "--wait --quiet" the value is "--quiet",
    // which then fails as a number.
    return args[++at];
  }
  // The "=" must stand right after the name, so "--history-keep=30" is not taken for "--history",
  // and the order in which the two are tried does not matter.
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
      arg[name.size()] == '=') {
    isOption = true;
    // "--history=" counts as having a value, the empty string, unlike a bare name at the end of
    // the list.
    return arg.substr(name.size() + 1);
  }
  return std::nullopt;
}
}  // namespace

uint32_t maxLogBytesFrom(std::string_view number) {
  // The kilobyte count is a signed 16-bit number; its sign survives the widening, so
  // 32768 and above give limits near 4 GB rather than small ones.
  const auto kilobytes = static_cast<int16_t>(static_cast<uint16_t>(readDecimal(number)));
  // 64 gives 65536 bytes. 65535 becomes -1 as a signed 16-bit number, and the unsigned product
  // wraps to 4294966272. Zero gives 0, the same value /NOLOG sets.
  return static_cast<uint32_t>(static_cast<int32_t>(kilobytes)) * 1024u;
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  // Returns a copy of the result, in which the options read so far stay set beside the rejection.
  const auto reject = [&](const std::string& arg) {
    result.action = CommandLine::Action::RejectArgument;
    result.rejectedArgument = arg;
    return result;
  };
  for (size_t at = 0; at < args.size(); ++at) {
    // Stays bound to the option's name even when optionValue moves `at` on to the value, so a
    // rejection of "--wait abc" reports "--wait".
    const std::string& arg = args[at];
    bool isOption = false;
    if (std::optional<std::string> path = optionValue(args, at, kHistory, isOption)) {
      result.historyPath = std::move(path);
      continue;
    }
    // Reached with isOption set only when the name was the last argument and its value is missing.
    if (isOption) return reject(arg);
    if (std::optional<std::string> days = optionValue(args, at, kHistoryKeep, isOption)) {
      // A number out of range leaves the field empty, which is how the next line notices it.
      result.historyKeepDays = wholeNumberFrom(*days, 1, kMostHistoryKeepDays);
      if (!result.historyKeepDays) return reject(arg);
      continue;
    }
    if (isOption) return reject(arg);
    if (std::optional<std::string> seconds = optionValue(args, at, kWait, isOption)) {
      result.waitSeconds = wholeNumberFrom(*seconds, 0, kMostWaitSeconds);
      if (!result.waitSeconds) return reject(arg);
      continue;
    }
    if (isOption) return reject(arg);
    if (arg == "--no-wait") {
      // The same as "--wait 0". When both forms are given, the later one on the line wins.
      result.waitSeconds = 0;
      continue;
    }
    if (arg == "--quiet" || arg == "-q") {
      result.quiet = true;
      continue;
    }
    if (arg == "--check") {
      result.check = true;
      continue;
    }
    if (arg == "--allow-other-owner") {
      result.allowOtherOwner = true;
      continue;
    }
    // The DOS switches match in either case, unlike the options above. /NOLOG and /MAXLOG set the
    // same field, so the last one given decides.
    if (equalsIgnoreAsciiCase(arg, kNoLog)) {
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
      return reject(arg);
    }
  }
  // Reached when every argument was accepted, or there were none; fields that were not mentioned
  // keep their defaults.
  return result;
}

}  // namespace zem
