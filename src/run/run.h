// One run of the program, from the banner to the exit status, in its fixed order: banner,
// command line, who owns the node, into \MAILOUT, the node's lock (one run per node at a time:
// a second run waits, saying so on standard error), host configuration, activity log, bag
// database, clock and country settings, the handles that silence external programs, the walk,
// back to the starting directory, summary, save of the database, close and trim of the log.
// --check reports what that sequence would find instead (run/check.h).
//
// runZemtrack does the whole sequence on the given platform and returns the exit status:
// kStatusComplete after a complete run and after --help or --version; kStatusEndedEarly when
// the command line, root on a node of another user's (run/node_owner.h), the change into
// \MAILOUT, the node's lock or the host configuration ended it early (its message is then on
// standard output; a missing \MAILOUT or SCHEDULE.BBS adds a line on standard error naming the
// host path looked at); kStatusNodeBusy when it gave up waiting for another run (--wait,
// --no-wait); and kStatusInterruptedBase + the signal's number after an interrupt (SIGINT,
// SIGTERM, SIGHUP): the run finishes or abandons the bag in hand, skips the rest (whose
// records stay as they were), and still prints the summary, saves the database and closes
// and trims the log; an interrupt while it waits for the node's lock ends it there. Standard
// output is flushed before it returns. Nothing after the host configuration ends a run early.
//
// --quiet (for a run by a timer or cron): no banner, nothing on standard output, the log and
// everything the run writes as without it, and every early end, error and warning also on
// standard error (output/alerts.h); a quiet run that completed after an error ends with
// kStatusLeftForNextRun. An interrupted run says on standard error in any run how far it got.
#pragma once

#include <string>
#include <vector>

#include "common/run_context.h"
#include "output/alerts.h"
#include "output/emit.h"
#include "platform/platform.h"
#include "platform/program_runner.h"

namespace zem {

constexpr int kStatusComplete = 0;
constexpr int kStatusEndedEarly = 1;
// --quiet only: the run completed, but an error left work for the next run (a bag to handle
// again, a database or log not written).
constexpr int kStatusLeftForNextRun = 3;
// Given up waiting for another run on the node (EX_TEMPFAIL of sysexits.h: try again later).
constexpr int kStatusNodeBusy = 75;
constexpr int kStatusInterruptedBase = 128;  // + the signal's number

// `args` are the arguments after the program name.
int runZemtrack(Platform& platform, ProgramRunner& programs, const std::vector<std::string>& args);

}  // namespace zem
