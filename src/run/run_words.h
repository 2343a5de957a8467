// What a run and the node check (--check) both say and choose, in one place, so that the
// check says what the run would do in the words it would use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/host_system.h"
#include "platform/io_error.h"
#include "run/command_line.h"

namespace zem {

// "Error locking "<where>": <reason>": the node's lock could not be had for a reason other
// than another run holding it.
std::string lockFailedText(std::string_view where, IoError why);

// "Not waiting for another run on "<where>" to end": --no-wait, and another run holds it.
std::string notWaitingText(std::string_view where);

// The route history asked for: --history, else ZEMTRACK_HISTORY; nullopt or empty for none.
std::optional<std::string> historyPathOf(const CommandLine& commandLine, HostSystem& host);

}  // namespace zem
