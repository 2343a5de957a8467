// The line a sysop who mistyped a path needs when the run ends because \MAILOUT or
// SCHEDULE.BBS is not there: the host path that was looked at and where it came from. The
// program's own early-end text stays as it is on standard output; this line goes to
// standard error beside it.
//
// Calling sequence: after the failed change of directory or open, while the platform's
// lastError() still tells why, call mailoutHint or scheduleHint and write the result to
// standard error. Neither writes anything itself, and neither can fail.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zem {

// The host path that `dosPath` resolves to, as far as it exists: the components that exist
// as the host has them, the rest as given. A relative `dosPath` is taken from
// `currentDirectory`, a DOS path from the drive root.
std::string hostPathAsFarAsItExists(FileSystem& files, std::string_view dosPath,
                                    std::string_view currentDirectory);

// "zemtrack: cannot enter "/srv/node/MAILOUT": not found (ZEMTRACK_DRIVE is "/srv/node")\n"
std::string mailoutHint(Platform& platform, IoError error);

// "zemtrack: cannot open "/srv/node/GT/SCHEDULE.BBS": not found (GTPATH is "C:\GT",
// ZEMTRACK_DRIVE is "/srv/node")\n"; `schedulePath` is the DOS path that was opened, taken
// from \MAILOUT when relative. A GTPATH without a backslash (or slash), as GTPATH=C:\GT
// unquoted in a shell arrives, adds that the shell may have taken one and to quote it.
std::string scheduleHint(Platform& platform, std::string_view schedulePath, IoError error);

// What that hint adds for a GTPATH without a backslash; empty for any other GTPATH.
std::string gtPathAdvice(HostSystem& host);

}  // namespace zem
