// zemtrack --check: what a run would find on the node, and whether it would start, for a
// sysop setting up a node or a unit. The configuration is read as a run reads it (the drive,
// \MAILOUT and its owner, the node's lock, GTPATH, SCHEDULE.BBS, GT.CNF's log directory, the
// log and the database, the route history, and each program along PATH), one line each on
// standard output, and a last line says whether a run would start.
//
// Nothing is written, made or taken: the log is not opened, the database only read, the
// route history not opened, and the node's lock only tried (without waiting) and given back
// at once, so that a run that holds it is seen as such and one that starts meanwhile is held
// up for no longer than that try.
//
// Calling sequence: the run calls checkNode instead of its own steps when the command line
// asks for --check. It returns the exit status: 0 when a run would start and find nothing
// wrong, 1 when it would not start or would meet a fault that a line above names (a program
// not found, no log, a database it could not read). The current directory is the starting
// one again on return.
#pragma once

#include "platform/platform.h"
#include "platform/program_runner.h"
#include "run/command_line.h"

namespace zem {

int checkNode(Platform& platform, ProgramRunner& programs, const CommandLine& commandLine);

}  // namespace zem
