/*
 * Times jobs by the wall clock and supplies jobs to be timed: outside programs, a plain file copy
 * and the tracing of one Q bag. Each timing runs its job through secondsOf and folds the result
 * into a best figure with keepBest, where -1 stands for no run yet and -2 for a failed one;
 * callers get -1 for both. The jobs that could write to the screen put standard output aside and
 * restore it before they return.
 */
#include "measure.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "common/statistics.h"
#include "common/text.h"
#include "output/emit.h"
#include "posix/posix_programs.h"
#include "qbag/bag_stream.h"
#include "qbag/cycle.h"
#include "qbag/tracer.h"
#include "route/address.h"
#include "workload.h"

namespace zem::bench {

namespace {

constexpr NetAddress kBagNode = (250u << 16) | 3u;

// A failed job gives -1 however long it took. The steady clock is not moved by changes of the
// system time.
double secondsOf(const std::function<bool()>& job) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = job();
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  return ok ? taken.count() : -1.0;
}

// Runs of 2.0 and 1.5 leave 1.5; a failure then sets -2, and a later 1.0 is ignored. Were the
// failure stored as -1, the next good run would replace it.
void keepBest(double& best, double seconds) {
  if (best == -2) return;  // a failed run spoils the figure for good
  if (seconds < 0) {
    best = -2;
  } else if (best < 0 || seconds < best) {
    best = seconds;
  }
}

std::string cannot(const char* what, const std::string& path, IoError error) {
  return std::string("cannot ") + what + " " + inQuotes(path) + ": " + describeIoError(error);
}

}  // namespace

// A failure does not cut the runs short, and with no runs at all the result is -1.
double bestOf(int runs, const std::function<bool()>& job) {
  double best = -1;
  for (int i = 0; i < runs; ++i) keepBest(best, secondsOf(job));
  return best < 0 ? -1 : best;
}

double bestOf(int runs, const std::function<void()>& prepare, const std::function<bool()>& job) {
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    prepare();
    keepBest(best, secondsOf(job));
  }
  return best < 0 ? -1 : best;
}

PairTimes bestOfInTurns(int runs, const std::function<bool()>& first,
                        const std::function<bool()>& second) {
  PairTimes times;
  for (int i = 0; i < runs; ++i) {
    keepBest(times.first, secondsOf(first));
    keepBest(times.second, secondsOf(second));
  }
  // Turns -2 into the -1 that callers see and leaves real times alone.
  times.first = std::max(times.first, -1.0);
  times.second = std::max(times.second, -1.0);
  return times;
}

PairTimes bestOfInTurns(int runs, const std::function<void()>& prepare,
                        const std::function<bool()>& first, const std::function<bool()>& second) {
  PairTimes times;
  for (int i = 0; i < runs; ++i) {
    // Run before each of the two, so that `second` does not start from what `first` left behind.
    prepare();
    keepBest(times.first, secondsOf(first));
    prepare();
    keepBest(times.second, secondsOf(second));
  }
  times.first = std::max(times.first, -1.0);
  times.second = std::max(times.second, -1.0);
  return times;
}

bool runAsTheProgramDoes(Platform& platform, const std::string& name,
                         const std::vector<std::string>& args) {
  platform.silenceStdout();
  PosixProgramRunner programs(platform);
  const ProgramResult result = programs.runProgram(name, args);
  platform.restoreStdout();
  return result.succeeded();
}

bool runQuietly(Platform& platform, const std::string& name, const std::vector<std::string>& args) {
  ProgramOptions options;
  // A program that asks for input meets the end of the file instead of waiting, which would hang
  // the benchmark.
  options.stdinFromNull = true;
  options.stderrToNull = true;
  platform.silenceStdout();
  PosixProgramRunner programs(platform);
  const ProgramResult result = programs.runProgramWith(name, args, options);
  platform.restoreStdout();
  return result.succeeded();
}

// The command reaches sh as one argument, so a path inside it has to go through shellQuoted first.
bool runShell(Platform& platform, const std::string& command) {
  return runQuietly(platform, "sh", {"-c", command});
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool plainCopy(FileSystem& files, const std::string& from, const std::string& to,
               std::vector<char>& buffer, std::string& error) {
  // The source is opened first, so that a missing one does not cost the target its contents.
  std::unique_ptr<File> in = files.open(from, OpenMode::Read, ShareMode::DenyNone);
  if (!in) {
    error = cannot("open", from, files.lastError());
    return false;
  }
  std::unique_ptr<File> out = files.open(to, OpenMode::CreateTruncate, ShareMode::DenyWrite);
  if (!out) {
    error = cannot("create", to, files.lastError());
    return false;
  }
  for (;;) {
    // May be less than a buffer-full, so just `got` bytes are written. 0 is taken for the end of
    // the file, so the buffer must not be empty.
    const int64_t got = in->read(buffer.data(), buffer.size());
    if (got < 0) {
      error = cannot("read", from, in->lastError());
      return false;
    }
    if (got == 0) break;
    if (!out->write(buffer.data(), static_cast<size_t>(got))) {
      error = cannot("write", to, out->lastError());
      return false;
    }
  }
  in->close();
  if (!out->close()) {
    error = cannot("write", to, out->lastError());
    return false;
  }
  return true;
}

bool rewriteQBag(Platform& platform, const std::string& from, const std::string& to,
                 uint64_t& messages, std::string& error, QBagRoutes* routes) {
  std::unique_ptr<File> inFile = platform.open(from, OpenMode::Read, ShareMode::DenyNone);
  if (!inFile) {
    error = cannot("open", from, platform.lastError());
    return false;
  }
  std::unique_ptr<File> outFile = platform.open(to, OpenMode::CreateTruncate, ShareMode::DenyWrite);
  if (!outFile) {
    error = cannot("create", to, platform.lastError());
    return false;
  }
  Output output(platform);
  RunStatistics statistics;
  QBagState bag;
  bag.routes = routes;
  messages = 0;
  bool written = false;
  {
    // The block ends the stream's life before outFile is closed.
    BagStream stream(*inFile, outFile.get(), kCycleBufferSize);
    BagHead head;
    if (!stream.readHead(head)) {
      error = "bad bag header in " + inQuotes(from);
      return false;
    }
    bag.qbagHeaderAddress = parseNetAddress(head.headerText);
    if (routes != nullptr) routes->headerText = head.headerText;
    uint16_t messageNumber = head.firstMessageNumber;
    // Constant rather than read from the clock, so the stamp is the same in each run.
    const RouteStamp stamp{kBenchOwnAddress, kBagNode, 9, "tu"};
    // What the tracer shows goes to the console, as in a run: here the null device.
    platform.silenceStdout();
    while (!stream.atEnd() && stream.outputOk()) {
      traceMessage(stream, bag, messageNumber, 1, stamp, statistics, output);
      // Counts calls, not messages: 4 calls for a bag of 3, and the extra one is taken off at the
      // end.
      ++messages;
    }
    // Comes before the checks below, so that each way out finds standard output restored.
    platform.restoreStdout();
    if (stream.failed()) {
      error = cannot("read", from, inFile->lastError());
      return false;
    }
    written = stream.finishOutput();
  }
  if (!written || !outFile->close()) {
    error = cannot("write", to, outFile->lastError());
    return false;
  }
  // The call that finds the input at its end traces nothing.
  if (messages > 0) --messages;
  return true;
}

// Looks the name up instead of opening the file; of several matches the first counts.
int64_t fileSize(FileSystem& files, const std::string& path) {
  std::vector<DirEntry> found;
  if (!files.findFiles(path, found) || found.empty()) return -1;
  return found.front().fileSize;
}

}  // namespace zem::bench
