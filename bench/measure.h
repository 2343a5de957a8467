// The measuring pieces of the benchmarks: wall-clock timing as the best of several runs,
// the external programs run the way the program runs them (standard output on the null
// device), the plain jobs that the program's work is held against (a buffered copy, the
// same program calls made by a plain loop), and the program's own rewrite of one Q bag.
//
// Calling sequence: construct a Platform for the benchmark's drive, call
// prepareStdoutRedirection on it once, then any of these. Files are named by DOS paths on
// that platform.
//
// Errors: the jobs return false with `error` saying what failed; a timing whose job failed
// is reported as a failure, never as a figure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/route_record.h"
#include "io/whole_file.h"
#include "platform/platform.h"

namespace zem::bench {

// Seconds of wall-clock time taken by `job`, the best of `runs`; negative when a run failed.
double bestOf(int runs, const std::function<bool()>& job);

// The same, with `prepare` run untimed before each run.
double bestOf(int runs, const std::function<void()>& prepare, const std::function<bool()>& job);

// The best times of two jobs measured in turns (a, b, a, b, ...), so that a change of the
// machine's load during the measurement falls on both alike. Negative for a job that failed.
struct PairTimes {
  double first = -1;
  double second = -1;
};
PairTimes bestOfInTurns(int runs, const std::function<bool()>& first,
                        const std::function<bool()>& second);
// The same, with `prepare` run untimed before each run of either.
PairTimes bestOfInTurns(int runs, const std::function<void()>& prepare,
                        const std::function<bool()>& first, const std::function<bool()>& second);

// A program by its DOS name, found along PATH, standard output on the null device and
// standard error too (the program's own banner included); true when it exited with 0.
bool runQuietly(Platform& platform, const std::string& name, const std::vector<std::string>& args);

// A program run as the program itself runs its packers and NMSQ.EXE: standard output on
// the null device, standard input and error inherited.
bool runAsTheProgramDoes(Platform& platform, const std::string& name,
                         const std::vector<std::string>& args);

// A command line for /bin/sh, run the same way: for the host's tools (gzip, perl) with
// their redirections.
bool runShell(Platform& platform, const std::string& command);

// A host path quoted for the shell.
std::string shellQuoted(const std::string& text);

// Copies a file through `buffer` (the caller's, made once, so that no copy pays for fresh
// pages): one read and one write per buffer-full.
bool plainCopy(FileSystem& files, const std::string& from, const std::string& to,
               std::vector<char>& buffer, std::string& error);

// The rewrite of an unsqueezed Q bag as the rewrite cycle does it between its two runs of
// NMSQ.EXE: both head lines copied and decoded, then the tracer once per message, with this
// node's stamp and the bag's node 250/3. `messages` receives the number of messages traced.
// With `routes`, the route lines written are staged there for the route history.
bool rewriteQBag(Platform& platform, const std::string& from, const std::string& to,
                 uint64_t& messages, std::string& error, QBagRoutes* routes = nullptr);

// The size of a file, or -1.
int64_t fileSize(FileSystem& files, const std::string& path);

}  // namespace zem::bench
