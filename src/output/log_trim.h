// Keeping the activity log within its size limit. Called once at the end of a complete run,
// after the log has been closed: when the log is larger than the limit, its oldest part is
// dropped so that the log keeps at most about `maxLogBytes` bytes. The kept part begins at
// the first run header after the dropped bytes: a line that begins with the header's text
// (the title right-aligned in 33 characters, then " run on "), or a header that a run
// killed in mid-line left its line to end with, when the header's empty line follows it.
// Other lines that hold "ZEMTRACK", such as a bag's header text shown in the log, are no
// place to begin.
//
// The part to keep is copied into ZEMTRACK.NEW beside the log (the log's path with its last
// three characters replaced by "NEW", or "NEW" added behind a path shorter than three), which
// is then renamed over the log in one step. The
// log is left exactly as it was when the log cannot be read to its end, or when
// ZEMTRACK.NEW cannot be written, closed or renamed; ZEMTRACK.NEW is removed then. A limit of
// 0xFFFFFFFF never cuts; a limit of 0 turns any non-empty log into an empty file.
//
// Errors: false when the log may be over its limit and is not cut (its size cannot be
// looked at, it cannot be opened or read, ZEMTRACK.NEW cannot be made, written or renamed),
// with `failure` (if given) telling why and naming the file that failed by its host path,
// for a message about the log: "cannot create "/srv/node/GT/LOGS/ZEMTRACK.NEW": is a
// directory", "cannot read it: input/output error", or the reason alone for the log's own
// open ("is a symbolic link"). True when the log was cut or needs no cut, and when another
// copy of the program holds the log: that copy works on another node and owns the log
// meanwhile. The caller says a failure: the log is closed by now.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace zem {

bool trimActivityLog(FileSystem& files, const std::string& logPath, uint32_t maxLogBytes,
                     std::string* failure = nullptr);

}  // namespace zem
