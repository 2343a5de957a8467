/*
 * Goes through the start-up steps of a run in the order checkNode sets and prints a labelled line
 * for what it finds, without starting the run's work. The helpers share one Report: a fault is
 * remembered while the checks go on, whereas an early end stops the steps that build on the one
 * that failed. checkMailout and checkNodeAddress tell checkNode by their return values whether to
 * go on, while checkLock leaves its answer in the Report. The lock check works on the current
 * directory and so needs checkMailout to have entered \MAILOUT first. Report::verdict turns what
 * was gathered into the closing line and the exit status.
 */
#include "run/check.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bagdb/bagdb.h"
#include "common/net_address.h"
#include "common/text.h"
#include "output/format.h"
#include "qbag/cycle.h"
#include "run/host_config.h"
#include "run/node_owner.h"
#include "run/path_hint.h"
#include "run/run_words.h"
#include "walk/gbag_kind.h"

namespace zem {

namespace {

// Counts the label together with its colon: "GTPATH:" takes 7 places and is padded with 9 blanks.
// A longer label is not cut but pushes its text to the right.
constexpr int kLabelWidth = 16;

// The report: one line per thing found, and whether any of them is a fault.
class Report {
 public:
  // Keeps a reference only, so the console must outlive the report; checkNode passes its Platform.
  explicit Report(Console& console) : console_(console) {}

  void line(std::string_view label, const std::string& text) {
    // The temporary std::string gives "%s" the terminating zero that a string_view need not have,
    // and it lives until formatText has returned.
    console_.writeStdout(
        formatText("%-*s%s\n", kLabelWidth, (std::string(label) + ":").c_str(), text.c_str()));
  }
  // A thing a run would meet as an error of its own.
  void fault(std::string_view label, const std::string& text) {
    // The line goes out at once and the flag matters only to verdict, so one check can list
    // several faults.
    line(label, text);
    faults_ = true;
  }
  // The text a run would end with, early.
  void endsEarly(std::string_view text) {
    // The first text wins and later ones are dropped, because a run stops at the first obstacle it
    // meets.
    if (!earlyEnd_) earlyEnd_ = std::string(text);
  }
  bool endedEarly() const { return earlyEnd_.has_value(); }

  int verdict() {
    // An early end outranks faults: with both, the closing line gives the reason for not starting,
    // and the faults stand in the lines already printed. Status 0 needs neither of them.
    if (earlyEnd_) {
      console_.writeStdout("A run would not start: " + *earlyEnd_ + "\n");
      return 1;
    }
    console_.writeStdout(faults_ ? "A run would start, and meet the faults above\n"
                                 : "A run would start\n");
    return faults_ ? 1 : 0;
  }

 private:
  Console& console_;
  bool faults_ = false;
  std::optional<std::string> earlyEnd_;
};

// An early-end text as the run writes it, without its line end.
std::string withoutLineEnd(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Texts that already end their line would otherwise leave a blank one, since verdict adds its
  // own line end.
  return text;
}

// `what` is a singular noun whose plural takes a plain "s": 1 gives "1 byte", 0 gives "0 bytes".
std::string counted(unsigned long count, const char* what) {
  return formatText("%lu %s%s", count, what, count == 1 ? "" : "s");
}

std::string nameOfUser(HostSystem& host, uint32_t user) {
  return ownerText(NodeOwner{user, host.userName(user)});
}

void checkDrive(Platform& platform, Report& report) {
  const std::optional<std::string> drive = platform.environment("ZEMTRACK_DRIVE");
  // The root of the DOS drive as a host path, with "/" shown when it cannot be resolved. An unset
  // and an empty variable get different notes below, as they are easily confused when setting up a
  // unit.
  std::string text = inQuotes(platform.hostPath("\\").value_or("/"));
  if (!drive) text += " (ZEMTRACK_DRIVE is not set)";
  if (drive && drive->empty()) text += " (ZEMTRACK_DRIVE is empty)";
  report.line("Drive", text);
  // Without a known effective user the line is simply left out; that is no fault.
  if (const std::optional<uint32_t> user = platform.effectiveUser()) {
    report.line("Running as", nameOfUser(platform, *user));
  }
}

// Into \MAILOUT, as a run goes, with its owner said; false when a run would end there.
bool checkMailout(Platform& platform, const CommandLine& commandLine, Report& report) {
  // This path and the owner check below are both worked out before changeDirectory moves the
  // current directory.
  const std::string where = hostPathAsFarAsItExists(platform, "\\MAILOUT", "\\");
  const std::optional<NodeOwner> other = otherOwnerUnderRoot(platform);
  // Tested before the owner is judged, so a missing \MAILOUT is the reason given even when another
  // owner was found as well.
  if (!platform.changeDirectory("\\MAILOUT")) {
    report.line("MAILOUT", inQuotes(where) + ": " + describeIoError(platform.lastError()));
    report.endsEarly("\\MAILOUT directory not found");
    return false;
  }
  std::string text = inQuotes(where);
  // "." means \MAILOUT here only because the change above succeeded. An owner that cannot be read
  // is left out of the line.
  if (const std::optional<uint32_t> owner = platform.ownerOf(".")) {
    text += ", of " + nameOfUser(platform, *owner);
  }
  report.line("MAILOUT", text);
  // Comes after the MAILOUT line, so that the owner is already on show when the refusal is given.
  if (other && !commandLine.allowOtherOwner) {
    report.endsEarly(otherOwnerRefusal(*other, where));
    return false;
  }
  return true;
}

// Whether another run holds the node: a try that does not wait, given back at once.
void checkLock(FileSystem& files, const CommandLine& commandLine, Report& report) {
  const std::string where = files.hostPath("\\MAILOUT").value_or("\\MAILOUT");
  // The lock belongs to this if statement, so leaving the branch destroys it and frees the node.
  // Moving it to a wider scope would hold up a starting run for the rest of the check.
  if (std::unique_ptr<DirectoryLock> lock = files.lockDirectory(".", LockWait::No)) {
    report.line("Another run", "none holds the node");
    return;
  }
  // Only a sharing violation means that another run has the lock. With any other error nothing is
  // known about other runs, and the run itself would fail on it.
  if (files.lastError() != IoError::SharingViolation) {
    report.line("Another run",
                "the node cannot be locked: " + std::string(describeIoError(files.lastError())));
    report.endsEarly(lockFailedText(where, files.lastError()));
    return;
  }
  // No value means waiting without limit, 0 means not waiting, and anything else is a limit in
  // seconds. Only 0 is an early end; in the two waiting cases the remaining checks go on.
  if (!commandLine.waitSeconds) {
    report.line("Another run", "holds the node: a run would wait for it to end");
  } else if (*commandLine.waitSeconds == 0) {
    report.line("Another run", "holds the node, and a run would not wait for it (--no-wait)");
    report.endsEarly(notWaitingText(where));
  } else {
    report.line("Another run", formatText("holds the node: a run would wait for it to end, up "
                                          "to %u seconds",
                                          static_cast<unsigned>(*commandLine.waitSeconds)));
  }
}

// GTPATH and SCHEDULE.BBS; the GTPATH found, or nullopt when a run would end there.
std::optional<std::string> checkNodeAddress(Platform& platform, Report& report) {
  const std::optional<std::string> hostPath = readHostPath(platform);
  if (!hostPath) {
    report.line("GTPATH", "not set");
    report.endsEarly(withoutLineEnd(kGtPathNotSet));
    return std::nullopt;
  }
  // Shows the variable as it was set, not the path readHostPath made of it, so that the sysop
  // recognises the setting.
  report.line("GTPATH", inQuotes(platform.environment("GTPATH").value_or("")));
  const std::string schedulePath = *hostPath + "\\SCHEDULE.BBS";
  const std::string where = inQuotes(hostPathAsFarAsItExists(platform, schedulePath, "\\MAILOUT"));
  NetAddress address = 0;
  std::string failure;
  IoError openError = IoError::None;
  if (!readOwnAddress(platform, *hostPath, address, failure, &openError)) {
    // Still None means that the file could be opened but gave no usable address; any other value
    // is the reason it could not be opened. The two cases need different cures, so they get
    // different lines.
    if (openError != IoError::None) {
      const std::string advice = gtPathAdvice(platform);
      report.line("SCHEDULE.BBS", where + ": " + describeIoError(openError) +
                                      (advice.empty() ? "" : "; " + advice));
    } else {
      report.line("SCHEDULE.BBS", where);
      report.line("This node", "none: no NET= line with a net other than 0");
    }
    // Both kinds of failure end a run, with the text readOwnAddress left in `failure`.
    report.endsEarly(withoutLineEnd(failure));
    return std::nullopt;
  }
  report.line("SCHEDULE.BBS", where);
  report.line("This node", formatNetAddress(address));
  return hostPath;
}

// Whether the directories on the way to `dosPath` are there: a file there can be made.
bool directoryThere(FileSystem& files, const std::string& dosPath) {
  return files.hostPath(dosPath).has_value();
}

// Looks the path up as a search and takes the first entry found. A failed or empty search gives
// nullopt, and checkLog then leaves the size out.
std::optional<uint32_t> fileSize(FileSystem& files, const std::string& dosPath) {
  std::vector<DirEntry> found;
  if (!files.findFiles(dosPath, found) || found.empty()) return std::nullopt;
  return found.front().fileSize;
}

void checkLog(FileSystem& files, const CommandLine& commandLine, const LogPaths& paths,
              Report& report) {
  // A log switched off by the user is a plain line, not a fault, so it does not change the exit
  // status.
  if (commandLine.maxLogBytes == 0) {
    report.line("Log", "none (/NOLOG)");
    return;
  }
  const std::string where = inQuotes(hostPathAsFarAsItExists(files, paths.logPath, "\\MAILOUT"));
  // nullopt means that the lookup itself failed, with the reason in lastError; a file that is not
  // there is EntryKind::Missing instead.
  const std::optional<EntryKind> kind = files.entryKind(paths.logPath);
  if (!kind) {
    report.fault("Log",
                 where + ": " + describeIoError(files.lastError()) + "; a run would keep no log");
  } else if (*kind == EntryKind::Missing) {
    // A missing log is normal before the first run; it becomes a fault only when its directory is
    // missing too.
    if (directoryThere(files, paths.logPath)) {
      report.line("Log", where + ", not there yet: a run makes it");
    } else {
      report.fault("Log", where + ": its directory is not there, so a run would keep no log");
    }
  } else if (*kind == EntryKind::File) {
    const std::optional<uint32_t> size = fileSize(files, paths.logPath);
    report.line("Log", where + (size ? ", " + counted(*size, "byte") : std::string()));
  } else if (*kind == EntryKind::Link) {
    report.fault("Log", where + ": is a symbolic link, so a run would keep no log");
  } else {
    report.fault("Log", where + ": not a file, so a run would keep no log");
  }
}

void checkDatabase(Platform& platform, const LogPaths& paths, Report& report) {
  const std::string where =
      inQuotes(hostPathAsFarAsItExists(platform, paths.databasePath, "\\MAILOUT"));
  const std::optional<EntryKind> kind = platform.entryKind(paths.databasePath);
  // When the kind cannot be told, neither this test nor the one for a link applies, and the load
  // below gives the reason for the failure.
  if (kind && *kind == EntryKind::Missing) {
    if (directoryThere(platform, paths.databasePath)) {
      report.line("Database", where + ", not there yet: a run handles every bag as new");
    } else {
      report.fault("Database", where +
                                   ": its directory is not there, so a run could not save it "
                                   "and would handle every bag again each time");
    }
    return;
  }
  if (kind && *kind == EntryKind::Link) {
    report.fault("Database", where + ": is a symbolic link, so a run neither reads nor saves it");
    return;
  }
  // Loaded in full into a local object, just to prove it readable and to count its bags, then
  // discarded.
  BagDatabase database;
  IoError failure = IoError::None;
  if (!database.loadBagDatabase(platform, paths.databasePath, &failure)) {
    report.fault("Database", where + ": cannot be read: " + describeIoError(failure) +
                                 "; a run keeps it as it is and handles every bag as new");
    return;
  }
  report.line("Database", where + ", " + counted(database.size(), "bag") + " recorded");
}

void checkHistory(HostSystem& host, const CommandLine& commandLine, Report& report) {
  const std::optional<std::string> path = historyPathOf(commandLine, host);
  // An empty path is shown as "none", the same as no path at all.
  report.line("Route history", path && !path->empty() ? inQuotes(*path) : "none");
}

void checkPrograms(HostSystem& host, ProgramRunner& programs, Report& report) {
  const std::string searchPath = host.environment("PATH").value_or("");
  std::string text = inQuotes(searchPath);
  // The programs are never looked for in the current directory, which a relative entry
  // would make it.
  const std::vector<std::string> passedOver = splitSearchPath(searchPath).passedOver;
  // With an empty PATH the note is left out, as the empty quotes already tell the story.
  if (!searchPath.empty() && !passedOver.empty()) {
    std::string list;
    for (const std::string& entry : passedOver)
      list += (list.empty() ? "" : ", ") + inQuotes(entry);
    text += "; not searched, as it is not an absolute directory: " + list;
  }
  report.line("PATH", text);
  const GBagTools zip = toolsFor(PackerKind::Zip);
  const GBagTools arc = toolsFor(PackerKind::Arc);
  // A program that is missing does not end the loop, so one check names all that are. lastError is
  // read straight after the failed search, before another call can replace it.
  for (const char* name : {zip.unpacker, zip.packer, arc.unpacker, arc.packer, kSqueezerName}) {
    if (const std::optional<std::string> found = programs.findProgram(name, ProgramOptions{})) {
      report.line(name, inQuotes(*found));
    } else if (programs.lastError() == IoError::NotFound) {
      report.fault(name, "not found along PATH");
    } else if (programs.lastError() == IoError::AccessDenied) {
      report.fault(name, "found along PATH, but may not be run");
    } else {
      report.fault(name,
                   std::string("cannot be looked for: ") + describeIoError(programs.lastError()));
    }
  }
}

}  // namespace

int checkNode(Platform& platform, ProgramRunner& programs, const CommandLine& commandLine) {
  Report report(platform);
  // Must come before checkMailout, which changes the current directory.
  const std::optional<std::string> savedDirectory = platform.saveCurrentDirectory();
  checkDrive(platform, report);
  if (checkMailout(platform, commandLine, report)) {
    checkLock(platform, commandLine, report);
    // checkLock returns nothing, so the report is asked whether the run would have ended there.
    // The log, database and history checks need the GTPATH found by checkNodeAddress and are
    // nested under it.
    if (!report.endedEarly()) {
      if (const std::optional<std::string> hostPath = checkNodeAddress(platform, report)) {
        const LogPaths paths = readLogDirectory(platform, *hostPath);
        checkLog(platform, commandLine, paths, report);
        checkDatabase(platform, paths, report);
        checkHistory(platform, commandLine, report);
      }
    }
  }
  // Done before the programs are checked. That check stands outside the nesting above, so missing
  // programs are listed even when a run would not start.
  if (savedDirectory) platform.returnToDirectory(*savedDirectory);
  checkPrograms(platform, programs, report);
  const int status = report.verdict();
  platform.flushStdout();
  return status;
}

}  // namespace zem
