// The NMSQ.EXE command: unsqueeze (U BAG OUT) or squeeze (S IN OUT), the letter in either
// case, with names as DOS paths that the platform resolves (relative to the current
// directory, without regard to case).
//
// OUT is written as a temporary file beside it ("$$$$$$$$$.$$$", a name the DOS directory
// search never reports) and renamed over OUT only when everything succeeded, so that OUT
// is either the complete result or what it was before; on every failure the temporary is
// removed. An interrupt (HostSystem::pendingInterrupt) stops the job at the next piece of
// input it reads, and before OUT is replaced: the temporary goes, and OUT is as it was.
// runNmsq returns true on success; otherwise false, with `error` saying in one line what
// failed (or that it was interrupted) and naming the file in quotes.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace zem {

// args: the command line after the program's name.
bool runNmsq(Platform& platform, const std::vector<std::string>& args, std::string& error);

}  // namespace zem
