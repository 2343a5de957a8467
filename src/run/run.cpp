#include "run/run.h"

#include <memory>
#include <optional>

#include "bagdb/bagdb.h"
#include "common/text.h"
#include "history/route_history.h"
#include "output/format.h"
#include "output/log_trim.h"
#include "run/check.h"
#include "run/command_line.h"
#include "run/host_config.h"
#include "run/node_owner.h"
#include "run/path_hint.h"
#include "run/run_words.h"
#include "run/summary.h"
#include "walk/scan.h"
#include "walk/scratch.h"

namespace zem {

namespace {

constexpr int kComplete = kStatusComplete;
constexpr int kEndedEarly = kStatusEndedEarly;

void writeBanner(Console& console) {
  console.writeStderr(std::string("\n") + kProgramTitle + " " + kMakerNotice + "\n\n");
}

// The status to end with when the command line ends the run (usage, help, version or a
// rejected argument), its text then written; nullopt when the run goes on.
std::optional<int> answerCommandLine(Console& console, Alerts& alerts,
                                     const CommandLine& commandLine, RunValues& values) {
  switch (commandLine.action) {
    case CommandLine::Action::Run:
      values.maxLogBytes = commandLine.maxLogBytes;
      return std::nullopt;
    case CommandLine::Action::ShowUsage:
      for (const char* text : kUsageText) console.writeStdout(text);
      return kEndedEarly;
    case CommandLine::Action::ShowHelp:
      for (const char* text : kUsageText) console.writeStdout(text);
      console.writeStdout(kHelpAddition);
      return kComplete;
    case CommandLine::Action::ShowVersion:
      console.writeStdout(std::string(kProgramTitle) + "\n" + kMakerNotice + "\n");
      return kComplete;
    case CommandLine::Action::RejectArgument:
      alerts.endEarly("Invalid command line argument - " + commandLine.rejectedArgument + "\n");
      return kEndedEarly;
  }
  return kEndedEarly;
}

// Reads the node's address and log directory from the host configuration. False, with its
// message written, when the configuration ends the run.
bool readHostConfiguration(Platform& platform, Alerts& alerts, RunValues& values) {
  const std::optional<std::string> hostPath = readHostPath(platform);
  if (!hostPath) {
    alerts.endEarly(kGtPathNotSet);
    return false;
  }
  std::string failure;
  IoError openError = IoError::None;
  if (!readOwnAddress(platform, *hostPath, values.ownAddress, failure, &openError)) {
    alerts.endEarly(failure);
    if (openError != IoError::None) {
      platform.writeStderr(scheduleHint(platform, *hostPath + "\\SCHEDULE.BBS", openError));
    }
    return false;
  }
  LogPaths paths = readLogDirectory(platform, *hostPath);
  values.logPath = std::move(paths.logPath);
  values.databasePath = std::move(paths.databasePath);
  return true;
}

// One run per node at a time: two runs side by side would unpack into the same "$" and pack
// one node's mail into another's bag. Taken in \MAILOUT before anything of the node is read,
// and held to the end of the run. A second run waits for the first (saying so once) and then
// finds its bags done; with --wait it gives up after that long, with --no-wait at once, so
// that runs started by cron behind a hung one do not pile up. Null when the run is to end,
// with `status` set: the lock cannot be taken or the wait was given up (its message is then
// written), or an interrupt came while waiting.
std::unique_ptr<DirectoryLock> lockNode(Platform& platform, Alerts& alerts,
                                        const CommandLine& commandLine, int& status) {
  status = kEndedEarly;
  std::unique_ptr<DirectoryLock> lock = platform.lockDirectory(".", LockWait::No);
  if (lock) return lock;
  const std::string where = platform.hostPath("\\MAILOUT").value_or("\\MAILOUT");
  if (platform.lastError() == IoError::SharingViolation) {
    const std::optional<uint32_t> seconds = commandLine.waitSeconds;
    if (seconds && *seconds == 0) {
      alerts.endEarly(notWaitingText(where) + "\n");
      status = kStatusNodeBusy;
      return nullptr;
    }
    alerts.onStandardError("Waiting for another run on " + inQuotes(where) + " to end\n", false);
    lock = platform.lockDirectory(
        ".", seconds ? LockWait::atMost(int64_t{*seconds} * 1000) : LockWait::UntilFree);
    if (lock || platform.pendingInterrupt() != 0) return lock;
    if (seconds && platform.lastError() == IoError::SharingViolation) {
      alerts.endEarly(formatText("Gave up waiting for another run on %s after %u second%s\n",
                                 inQuotes(where).c_str(), static_cast<unsigned>(*seconds),
                                 *seconds == 1 ? "" : "s"));
      status = kStatusNodeBusy;
      return nullptr;
    }
  }
  alerts.endEarly(lockFailedText(where, platform.lastError()) + "\n");
  return nullptr;
}

// A log that cannot be opened is said on standard error, once: without it, and
// without the database beside it, every later run would handle every bag again. Another
// run holding the log is no fault (that run is working on another node).
void openLog(FileSystem& files, Output& output, Alerts& alerts, const std::string& logPath) {
  IoError failure = IoError::None;
  if (output.openActivityLog(logPath, &failure) || failure == IoError::SharingViolation) return;
  alerts.onStandardError("zemtrack: cannot open the activity log " +
                             inQuotes(hostPathAsFarAsItExists(files, logPath, "\\MAILOUT")) + ": " +
                             describeIoError(failure) + "; the run keeps no log\n",
                         true);
}

// A database that cannot be saved is said on the console and in the log: the next
// run would take every bag this one did for changed and stamp it again.
void saveDatabase(Platform& platform, Alerts& alerts, const BagDatabase& database,
                  const std::string& databasePath) {
  std::string failure;
  if (database.saveBagDatabase(platform, databasePath, &failure)) return;
  alerts.error("", formatText("Error saving bag database %s: %s", inQuotes(databasePath).c_str(),
                              failure.c_str()));
}

// A log over its limit that cannot be cut is said on standard error, as the log is closed
// by then: it would grow past its limit run after run.
void trimLog(FileSystem& files, Alerts& alerts, const RunValues& values) {
  std::string failure;
  if (trimActivityLog(files, values.logPath, values.maxLogBytes, &failure)) return;
  const std::string log = files.absoluteHostPath(values.logPath).value_or(values.logPath);
  alerts.onStandardError(
      "zemtrack: cannot cut the activity log " + inQuotes(log) + ": " + failure + "\n", true);
}

// The moment the walk starts, which the route lines stamp (hour and weekday) and the summary
// measures from.
void takeStartTime(HostSystem& host, RunValues& values) {
  values.startTime = host.currentTime();
  const LocalTime local = host.localTime(values.startTime);
  values.runHour = static_cast<uint16_t>(local.hour);
  values.todayAbbrev = kWeekdayAbbrev[((local.weekday % 7) + 7) % 7];
}

// The route history the sysop asked for (--history, else ZEMTRACK_HISTORY), or none. Made
// before the run leaves the directory it was started in, which a relative path is taken from.
std::unique_ptr<history::RouteHistory> connectHistory(HostSystem& host,
                                                      const CommandLine& commandLine) {
  const std::optional<std::string> path = historyPathOf(commandLine, host);
  if (!path || path->empty()) return nullptr;
  return std::make_unique<history::RouteHistory>(*path);
}

int runSequence(RunContext& run, const std::vector<std::string>& args) {
  Platform& platform = run.platform;
  // The command line is only read here; nothing acts on it before the banner is out. The
  // banner comes first in every case but --help and --version, whose text stands alone on
  // standard output as with every Linux command (the version would otherwise show twice).
  const CommandLine commandLine = parseCommandLine(args);
  // --check's report, too, is for reading on its own.
  const bool standsAlone = commandLine.action == CommandLine::Action::ShowHelp ||
                           commandLine.action == CommandLine::Action::ShowVersion ||
                           (commandLine.action == CommandLine::Action::Run && commandLine.check);
  // A quiet run says only what went wrong, on standard error; the log gets everything.
  if (commandLine.quiet) run.alerts.beQuiet();
  if (!standsAlone && !commandLine.quiet) writeBanner(platform);
  if (const std::optional<int> status =
          answerCommandLine(platform, run.alerts, commandLine, run.values)) {
    return *status;
  }
  if (commandLine.check) return checkNode(platform, run.programs, commandLine);

  // Before anything of the node is opened or made, the route history included.
  if (!commandLine.allowOtherOwner) {
    if (const std::optional<NodeOwner> other = otherOwnerUnderRoot(platform)) {
      run.alerts.endEarly(
          otherOwnerRefusal(*other, hostPathAsFarAsItExists(platform, "\\MAILOUT", "\\")) + "\n");
      return kEndedEarly;
    }
  }
  // A directory that cannot be saved is not returned to; the run goes on all the same.
  const std::optional<std::string> savedDirectory = platform.saveCurrentDirectory();
  std::unique_ptr<history::RouteHistory> history = connectHistory(platform, commandLine);
  if (!platform.changeDirectory("\\MAILOUT")) {
    const IoError why = platform.lastError();
    run.alerts.endEarly("\\MAILOUT directory not found\n");
    platform.writeStderr(mailoutHint(platform, why));
    return kEndedEarly;
  }
  int lockStatus = kEndedEarly;
  const std::unique_ptr<DirectoryLock> nodeLock =
      lockNode(platform, run.alerts, commandLine, lockStatus);
  if (!nodeLock) return lockStatus;
  if (!readHostConfiguration(platform, run.alerts, run.values)) return kEndedEarly;

  // Relative log paths resolve against \MAILOUT here and against the starting directory
  // after the walk, exactly as the host's LO= line leaves them.
  if (run.values.maxLogBytes != 0) openLog(platform, run.output, run.alerts, run.values.logPath);
  BagDatabase database;
  IoError unread = IoError::None;
  const bool databaseRead = database.loadBagDatabase(platform, run.values.databasePath, &unread);

  takeStartTime(platform, run.values);
  run.output.loadCountrySettings();
  platform.prepareStdoutRedirection();
  // A database there that cannot be read (the host short of descriptors, say) is kept as it
  // is: saved over, it would lose the records of every bag this run did not meet. The bags
  // are handled as new in this run all the same.
  if (!databaseRead) {
    run.alerts.error(
        "", formatText("Error reading bag database %s: %s; it is kept as it is",
                       inQuotes(run.values.databasePath).c_str(), describeIoError(unread)));
  }

  // The mail goes the same way with the history or without it: a history that fails is
  // said once and is off from then on.
  if (history) {
    history->start(run.alerts, {run.values.startTime, platform.localTime(run.values.startTime),
                                run.values.ownAddress});
  }
  WalkContext walk{run, database};
  if (history && history->on()) walk.history = history.get();
  // A "$" left by a killed run holds copies only; it goes first, also when no bag changed.
  if (std::string failure; !dropLeftoverScratch(platform, failure)) run.alerts.error("", failure);
  // A \MAILOUT that cannot be listed ends the run as unfinished, once its records are saved
  // as they were.
  const bool listed = scanBags(walk, 0, "") != BagHandling::Abandoned;
  if (history) {
    // An interrupted run ends as soon as it can; the next one prunes.
    if (platform.pendingInterrupt() == 0) {
      history->prune(commandLine.historyKeepDays.value_or(history::kDefaultHistoryKeepDays));
    }
    history.reset();
  }

  if (savedDirectory) platform.returnToDirectory(*savedDirectory);
  printRunSummary(platform, run.output, run.statistics, run.values.startTime);
  if (databaseRead) saveDatabase(platform, run.alerts, database, run.values.databasePath);
  run.output.closeActivityLog();
  trimLog(platform, run.alerts, run.values);
  return listed ? kComplete : kEndedEarly;
}

std::string signalName(int signal) {
  switch (signal) {
    case 1:
      return "SIGHUP";
    case 2:
      return "SIGINT";
    case 15:
      return "SIGTERM";
  }
  return "signal " + std::to_string(signal);
}

// How an interrupted run ended, for the journal: the summary went to the console and the log.
std::string interruptLine(int signal, const WalkProgress& progress) {
  if (!progress.started) {
    return "zemtrack: interrupted by " + signalName(signal) + " before any bag: nothing done\n";
  }
  return formatText(
      "zemtrack: interrupted by %s: %u of %u G bags in MAILOUT done, %u left for "
      "the next run\n",
      signalName(signal).c_str(), static_cast<unsigned>(progress.gbagsFinished),
      static_cast<unsigned>(progress.gbagsListed),
      static_cast<unsigned>(progress.gbagsListed - progress.gbagsFinished));
}

}  // namespace

int runZemtrack(Platform& platform, ProgramRunner& programs, const std::vector<std::string>& args) {
  Output output(platform);
  Alerts alerts(platform, output);
  RunStatistics statistics;
  RunValues values;
  WalkProgress progress;
  RunContext run{platform, programs, output, alerts, statistics, values, progress};
  int status = runSequence(run, args);
  output.closeActivityLog();
  platform.flushStdout();
  // However far it got, an interrupted run says so by its status, as a shell's job would.
  if (const int signal = platform.pendingInterrupt(); signal != 0) {
    platform.writeStderr(interruptLine(signal, progress));
    return kStatusInterruptedBase + signal;
  }
  // A run that nobody watches fails for its timer or cron when it left work undone.
  if (alerts.quiet() && status == kComplete && alerts.errorsSaid() > 0) {
    return kStatusLeftForNextRun;
  }
  return status;
}

}  // namespace zem
