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
// Nothing is reported, neither success nor failure.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace zem {

void trimActivityLog(Platform& platform, const std::string& logPath, uint32_t maxLogBytes);

}  // namespace zem
